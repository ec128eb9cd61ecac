#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace kx::modbus::bench {

/// What a slave achieved under one load.
struct SlaveFigures {
  double requests_per_s = 0;
  double p50_us = 0;
  double p99_us = 0;
  double cpu_us_per_request = 0;
};

/// `connections` libmodbus masters, one thread and one connection each, read `quantity` holding registers back to
/// back from 127.0.0.1:`port` for `duration` (addresses spread below `register_count`). `cpu_seconds` reads the
/// server's CPU time (every thread); it is read at the start and the end of the load. Exits the process when a
/// read fails.
SlaveFigures load_slave(std::uint16_t port, const std::function<double()>& cpu_seconds, int connections,
                        std::chrono::milliseconds duration, int register_count, int quantity);

/// A slave to load: where it listens and how to read its process's CPU time.
struct SlaveTarget {
  const char* name;
  std::uint16_t port;
  std::function<double()> cpu_seconds;
};

/// Loads `reference` and `ours` in turn with `load_slave`, three times each, and prints both medians and the ratios
/// ours / reference of throughput, p99 and CPU per request.
void compare_slaves(const SlaveTarget& reference, const SlaveTarget& ours, int connections,
                    std::chrono::milliseconds duration, int register_count, int quantity);

/// Loads `target` with `connections` masters, each with one read in flight, from one epoll thread per load CPU, three
/// times, and prints the medians: for more connections than libmodbus takes (its select() serves descriptors below
/// 1024 only, on both ends).
void measure_slave(const SlaveTarget& target, int connections, std::chrono::milliseconds duration, int register_count,
                   int quantity);

/// How much the resident memory of process `pid` grows per connection while `connections` masters on 127.0.0.1:`port`
/// each read one register and then stay connected without a word: bytes per idle connection.
double idle_connection_bytes(pid_t pid, std::uint16_t port, int connections);

/// User plus system CPU seconds that process `pid` (all of its threads) has used so far, from /proc.
double process_cpu_seconds_of(pid_t pid);

}  // namespace kx::modbus::bench
