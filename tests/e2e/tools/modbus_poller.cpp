// An outside master for the browser tests that polls as a SCADA does: libmodbus reads of COUNT holding registers
// at ADDRESS from 127.0.0.1:PORT every PERIOD_MS milliseconds, connecting again after a lost connection (a slave
// that restarts closes its connections). An exception answer is no lost connection: it is reported and the poll
// goes on on the same connection.
//
//   modbus_poller PORT ADDRESS COUNT PERIOD_MS
//
// Prints one line per event: {"connected":true}, {"read":[w0,w1,…]}, {"exception":"text"} and {"error":"text"}
// (a failed connect or a lost connection). Ends at the end of standard input.

#include <modbus.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int parse(const char* text, int min, int max) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v < min || v > max) return -1;
  return static_cast<int>(v);
}

// Waits one period; false once standard input has ended.
bool wait_period(int period_ms) {
  fd_set in;
  FD_ZERO(&in);
  FD_SET(STDIN_FILENO, &in);
  timeval timeout{period_ms / 1000, (period_ms % 1000) * 1000};
  if (select(STDIN_FILENO + 1, &in, nullptr, nullptr, &timeout) <= 0) return true;
  char sink[64];
  return read(STDIN_FILENO, sink, sizeof sink) > 0;
}

// An exception answer of the device, as opposed to a connection that failed.
bool is_exception(int error) {
  return error >= EMBXILFUN && error <= EMBXGTAR;
}

}  // namespace

int main(int argc, char** argv) {
  const int port = argc == 5 ? parse(argv[1], 1, 65535) : -1;
  const int address = argc == 5 ? parse(argv[2], 0, 65535) : -1;
  const int count = argc == 5 ? parse(argv[3], 1, 125) : -1;
  const int period_ms = argc == 5 ? parse(argv[4], 1, 60000) : -1;
  if (port < 0 || address < 0 || count < 0 || period_ms < 0) {
    std::fprintf(stderr, "usage: modbus_poller PORT ADDRESS COUNT PERIOD_MS\n");
    return 2;
  }
  // Loopback only: this tool never talks to another host.
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  if (ctx == nullptr) return 1;
  modbus_set_response_timeout(ctx, 5, 0);
  std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
  bool connected = false;
  do {
    if (!connected) {
      connected = modbus_connect(ctx) == 0;
      say(connected ? R"({"connected":true})" : std::string(R"({"error":")") + modbus_strerror(errno) + "\"}");
      if (!connected) continue;
    }
    if (modbus_read_registers(ctx, address, count, words.data()) == count) {
      std::string line = R"({"read":[)";
      for (std::size_t i = 0; i < words.size(); ++i) line += (i ? "," : "") + std::to_string(words[i]);
      say(line + "]}");
    } else if (is_exception(errno)) {
      say(std::string(R"({"exception":")") + modbus_strerror(errno) + "\"}");
    } else {
      say(std::string(R"({"error":")") + modbus_strerror(errno) + "\"}");
      modbus_close(ctx);
      connected = false;
    }
  } while (wait_period(period_ms));
  modbus_close(ctx);
  modbus_free(ctx);
  return 0;
}
