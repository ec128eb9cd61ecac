// A Modbus TCP device for the browser tests, served by libmodbus (the independent peer) on 127.0.0.1
// with a port the system picks. The test steers it through standard input, one command a line, and
// reads one answer line per command on standard output:
//
//   modbus_device serve       all four tables, 65536 entries each, every entry 0 at start
//     set TABLE ADDR VALUE    TABLE is holding, input, coil or discrete  -> "ok"
//     get TABLE ADDR          -> the value
//     refuse TABLE ADDR COUNT -> "ok"; from now on a read of TABLE that touches ADDR..ADDR+COUNT-1 is
//                                answered with exception 02 (IllegalDataAddress), as a device that
//                                has no such registers answers
//     requests                -> the number of requests answered so far
//   modbus_device blackhole   a listener whose accept queue is full: connects to it hang unanswered
//     open                    empty the queue and accept from now on     -> "ok"
//                             then "accepted" for each connection taken and "closed" when its peer closes it
//   both: quit, or the end of standard input, ends the program.
//
// The first output line is the port: {"port": N}.

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int table_size = 65536;

std::uint16_t bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

/** Reads whole lines from standard input without blocking past what select() reported. */
class LineReader {
 public:
  /** False at the end of input. */
  bool fill() {
    char chunk[512];
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  bool next(std::string& line) {
    const auto end = buffer_.find('\n');
    if (end == std::string::npos) return false;
    line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return true;
  }

 private:
  std::string buffer_;
};

struct Tables {
  modbus_mapping_t* map;

  /** The entry of a table, or null for an unknown table or an address outside it. */
  template <class F>
  bool with(const std::string& table, long address, F f) {
    if (address < 0 || address >= table_size) return false;
    const auto at = static_cast<std::size_t>(address);
    if (table == "holding") f(map->tab_registers[at]);
    else if (table == "input") f(map->tab_input_registers[at]);
    else if (table == "coil") f(map->tab_bits[at]);
    else if (table == "discrete") f(map->tab_input_bits[at]);
    else return false;
    return true;
  }
};

/** A range of one table that the device answers reads of with exception 02. */
struct Refusal {
  int function;  // the read function of the table: 1 coils, 2 discrete inputs, 3 holding, 4 input registers
  long start;
  long count;
};

int read_function(const std::string& table) {
  if (table == "coil") return 1;
  if (table == "discrete") return 2;
  if (table == "holding") return 3;
  if (table == "input") return 4;
  return 0;
}

/** Whether a request (MBAP header, then function, address and quantity) is a read that touches a refused range. */
bool refused(const std::vector<Refusal>& refusals, const std::uint8_t* query, int length, int header) {
  if (length < header + 5) return false;
  const int function = query[header];
  const long address = (query[header + 1] << 8) | query[header + 2];
  const long quantity = (query[header + 3] << 8) | query[header + 4];
  for (const auto& r : refusals) {
    if (r.function == function && address < r.start + r.count && r.start < address + quantity) return true;
  }
  return false;
}

int serve() {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);  // loopback only
  modbus_mapping_t* map = modbus_mapping_new(table_size, table_size, table_size, table_size);
  if (ctx == nullptr || map == nullptr) return 1;
  const int listen_fd = modbus_tcp_listen(ctx, 16);
  if (listen_fd < 0) {
    std::fprintf(stderr, "listen: %s\n", modbus_strerror(errno));
    return 1;
  }
  say("{\"port\": " + std::to_string(bound_port(listen_fd)) + "}");

  Tables tables{map};
  std::vector<Refusal> refusals;
  const int header = modbus_get_header_length(ctx);
  LineReader input;
  std::set<int> clients;
  std::uint64_t answered = 0;
  std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    FD_SET(listen_fd, &readable);
    int max_fd = listen_fd;
    for (int fd : clients) {
      FD_SET(fd, &readable);
      if (fd > max_fd) max_fd = fd;
    }
    if (select(max_fd + 1, &readable, nullptr, nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (FD_ISSET(listen_fd, &readable)) {
      const int client = accept(listen_fd, nullptr, nullptr);
      if (client >= 0) clients.insert(client);
    }
    for (auto it = clients.begin(); it != clients.end();) {
      const int fd = *it;
      if (!FD_ISSET(fd, &readable)) {
        ++it;
        continue;
      }
      modbus_set_socket(ctx, fd);
      const int rc = modbus_receive(ctx, query);
      if (rc > 0) {
        if (refused(refusals, query, rc, header)) {
          modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
        } else {
          modbus_reply(ctx, query, rc, map);
        }
        ++answered;
      } else if (rc == -1) {
        close(fd);
        it = clients.erase(it);
        continue;
      }
      ++it;
    }
    if (FD_ISSET(STDIN_FILENO, &readable)) {
      if (!input.fill()) return 0;
      std::string line;
      while (input.next(line)) {
        std::istringstream words(line);
        std::string command, table;
        long address = -1, value = 0;
        words >> command;
        if (command == "quit") return 0;
        if (command == "requests") {
          say(std::to_string(answered));
        } else if (command == "set" && (words >> table >> address >> value) && value >= 0 && value <= 65535) {
          const bool ok = tables.with(table, address, [&](auto& entry) { entry = static_cast<std::remove_reference_t<decltype(entry)>>(value); });
          say(ok ? "ok" : "error");
        } else if (command == "refuse" && (words >> table >> address >> value) && read_function(table) != 0 &&
                   address >= 0 && value > 0) {
          refusals.push_back(Refusal{read_function(table), address, value});
          say("ok");
        } else if (command == "get" && (words >> table >> address)) {
          long got = -1;
          const bool ok = tables.with(table, address, [&](auto& entry) { got = entry; });
          say(ok ? std::to_string(got) : "error");
        } else {
          say("error");
        }
      }
    }
  }
}

int blackhole() {
  const int listen_fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd, 0) != 0) return 1;
  addr.sin_port = htons(bound_port(listen_fd));
  // One connection of our own fills a queue of length 0: the system then drops every further SYN,
  // so a connect waits unanswered, retrying, until the queue has room again.
  const int filler = socket(AF_INET, SOCK_STREAM, 0);
  if (filler < 0 || connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
  say("{\"port\": " + std::to_string(ntohs(addr.sin_port)) + "}");

  LineReader input;
  bool open = false;
  std::set<int> accepted;
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    int max_fd = STDIN_FILENO;
    if (open) {
      FD_SET(listen_fd, &readable);
      max_fd = listen_fd;
    }
    for (int fd : accepted) {
      FD_SET(fd, &readable);
      if (fd > max_fd) max_fd = fd;
    }
    if (select(max_fd + 1, &readable, nullptr, nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (open && FD_ISSET(listen_fd, &readable)) {
      const int client = accept(listen_fd, nullptr, nullptr);
      if (client >= 0) {
        accepted.insert(client);
        say("accepted");
      }
    }
    for (auto it = accepted.begin(); it != accepted.end();) {
      char byte;
      if (FD_ISSET(*it, &readable) && read(*it, &byte, 1) <= 0) {
        close(*it);
        it = accepted.erase(it);
        say("closed");
        continue;
      }
      ++it;
    }
    if (FD_ISSET(STDIN_FILENO, &readable)) {
      if (!input.fill()) return 0;
      std::string line;
      while (input.next(line)) {
        if (line == "quit") return 0;
        if (line == "open" && !open) {
          // Take the filler out of the queue and drop both of its ends.
          const int own = accept(listen_fd, nullptr, nullptr);
          if (own >= 0) close(own);
          close(filler);
          open = true;
          say("ok");
        } else {
          say("error");
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode == "serve") return serve();
  if (mode == "blackhole") return blackhole();
  std::fprintf(stderr, "usage: modbus_device serve|blackhole\n");
  return 2;
}
