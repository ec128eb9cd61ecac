// A load client for the browser tests: K libmodbus connections to 127.0.0.1:PORT, each on its own
// thread, sending back-to-back function 3 reads for a number of seconds.
//
//   modbus_hammer PORT CONNECTIONS SECONDS
//
// Connection k (0-based) reads quantity k + 1 at the addresses 0, 1, 2 … wrapping at `address_span`,
// so whoever sees the slave's log can tell the connections apart and check that each one's requests
// arrive complete and in order. Prints one JSON line: {"requests": answered reads, "errors": failed
// ones, "connections", "seconds", "address_span", "per_connection": [answered reads per connection]}.
// The slave needs at least address_span + CONNECTIONS registers. Exit status 0 when every read was
// answered.

#include <modbus.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int address_span = 60000;

struct Worker {
  std::uint64_t answered = 0;
  std::uint64_t errors = 0;
};

void hammer(int port, int index, std::chrono::steady_clock::time_point end, Worker& out) {
  // Loopback only: this tool never talks to another host.
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  if (!ctx) {
    ++out.errors;
    return;
  }
  modbus_set_response_timeout(ctx, 5, 0);
  if (modbus_connect(ctx) != 0) {
    std::fprintf(stderr, "connection %d: connect failed: %s\n", index, modbus_strerror(errno));
    ++out.errors;
    modbus_free(ctx);
    return;
  }
  const int quantity = index + 1;
  std::vector<std::uint16_t> words(static_cast<std::size_t>(quantity));
  int address = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (modbus_read_registers(ctx, address, quantity, words.data()) != quantity) {
      // A failed read may or may not have reached the slave: stop, so the count stays exact.
      std::fprintf(stderr, "connection %d: read failed: %s\n", index, modbus_strerror(errno));
      ++out.errors;
      break;
    }
    ++out.answered;
    address = (address + 1) % address_span;
  }
  modbus_close(ctx);
  modbus_free(ctx);
}

int parse(const char* text, int min, int max) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v < min || v > max) return -1;
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  const int port = argc == 4 ? parse(argv[1], 1, 65535) : -1;
  const int connections = argc == 4 ? parse(argv[2], 1, 100) : -1;
  const int seconds = argc == 4 ? parse(argv[3], 0, 3600) : -1;
  if (port < 0 || connections < 0 || seconds < 0) {
    std::fprintf(stderr, "usage: modbus_hammer PORT CONNECTIONS SECONDS\n");
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<Worker> workers(static_cast<std::size_t>(connections));
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i)
    threads.emplace_back(hammer, port, i, end, std::ref(workers[static_cast<std::size_t>(i)]));
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::uint64_t answered = 0, errors = 0;
  std::string per_connection;
  for (const Worker& w : workers) {
    answered += w.answered;
    errors += w.errors;
    per_connection += (per_connection.empty() ? "" : ",") + std::to_string(w.answered);
  }
  std::printf(
      "{\"requests\":%llu,\"errors\":%llu,\"connections\":%d,\"seconds\":%.3f,\"address_span\":%d,"
      "\"per_connection\":[%s]}\n",
      static_cast<unsigned long long>(answered), static_cast<unsigned long long>(errors), connections, elapsed,
      address_span, per_connection.c_str());
  return errors == 0 ? 0 : 1;
}
