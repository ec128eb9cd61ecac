#include "support/slave_load.hpp"

#include <modbus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kx::modbus::bench {

using Clock = std::chrono::steady_clock;

SlaveFigures load_slave(std::uint16_t port, const std::function<double()>& cpu_seconds, int connections,
                        std::chrono::milliseconds duration, int register_count, int quantity) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
      if (ctx == nullptr || modbus_connect(ctx) != 0) {
        failed = true;
        ++ready;
        return;
      }
      modbus_set_response_timeout(ctx, 10, 0);
      auto& us = latencies[static_cast<std::size_t>(c)];
      us.reserve(1 << 20);
      std::vector<std::uint16_t> words(static_cast<std::size_t>(quantity));
      const int address = (c * 37) % (register_count - quantity);
      ++ready;
      while (!go) std::this_thread::yield();
      while (!stop) {
        const auto t0 = Clock::now();
        if (modbus_read_registers(ctx, address, quantity, words.data()) != quantity) {
          failed = true;
          break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      modbus_close(ctx);
      modbus_free(ctx);
    });
  }
  while (ready < connections) std::this_thread::yield();
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  go = true;
  std::this_thread::sleep_for(duration);
  stop = true;
  const double cpu1 = cpu_seconds();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  for (auto& t : threads) t.join();
  if (failed) {
    std::fprintf(stderr, "a load connection failed\n");
    std::exit(1);
  }
  std::vector<double> all;
  for (auto& v : latencies) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  const auto n = static_cast<double>(all.size());
  return {n / secs, all[all.size() / 2], all[all.size() * 99 / 100], (cpu1 - cpu0) * 1e6 / n};
}

namespace {

SlaveFigures median_figures(std::vector<SlaveFigures> runs) {
  const auto median = [&runs](double SlaveFigures::*field) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(&SlaveFigures::requests_per_s), median(&SlaveFigures::p50_us), median(&SlaveFigures::p99_us),
          median(&SlaveFigures::cpu_us_per_request)};
}

void print_figures(const char* name, const SlaveFigures& f) {
  std::printf("  %-26s %9.0f req/s   p50 %7.1f us   p99 %8.1f us   server CPU %6.2f us/req\n", name,
              f.requests_per_s, f.p50_us, f.p99_us, f.cpu_us_per_request);
}

}  // namespace

void compare_slaves(const SlaveTarget& reference, const SlaveTarget& ours, int connections,
                    std::chrono::milliseconds duration, int register_count, int quantity) {
  std::vector<SlaveFigures> their_runs, our_runs;
  for (int run = 0; run < 3; ++run) {
    their_runs.push_back(load_slave(reference.port, reference.cpu_seconds, connections, duration, register_count, quantity));
    our_runs.push_back(load_slave(ours.port, ours.cpu_seconds, connections, duration, register_count, quantity));
  }
  const auto theirs = median_figures(their_runs);
  const auto mine = median_figures(our_runs);
  std::printf("K = %d connections (medians of three)\n", connections);
  print_figures(reference.name, theirs);
  print_figures(ours.name, mine);
  std::printf("  ratios: throughput %.2fx, p99 %.2fx, server CPU/req %.2fx\n\n",
              mine.requests_per_s / theirs.requests_per_s, mine.p99_us / theirs.p99_us,
              mine.cpu_us_per_request / theirs.cpu_us_per_request);
}

double process_cpu_seconds_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) {
    std::fprintf(stderr, "process %d is gone\n", static_cast<int>(pid));
    std::exit(1);
  }
  // After "pid (comm)": state is field 3; utime and stime are fields 14 and 15.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace kx::modbus::bench
