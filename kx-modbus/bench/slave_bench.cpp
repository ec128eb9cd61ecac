// Our slave against a libmodbus select() server, both serving 10,000 holding registers on 127.0.0.1 in a process
// of their own pinned to one CPU set, loaded in the same run by the same libmodbus load client (one thread and
// one connection each, pinned to the other CPUs) doing back-to-back reads of 10 registers for a fixed time.
// Our slave's log channel is drained as the application does: each entry serialised with to_json.
// KX_BENCH_SECONDS sets the time per measurement (default 3).
#include "kx_modbus/json_write.hpp"
#include "kx_modbus/server.hpp"
#include "support/pool.hpp"
#include "support/slave_reference_server.hpp"
#include "support/slave_server_process.hpp"

#include <modbus.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace kx::modbus;
using namespace kx::modbus::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int register_count = 10'000;
constexpr int quantity = 10;

// The application's slave-log forwarder without the window: every entry becomes its JSON text. A burst is taken
// without waits; only an empty queue is awaited.
net::awaitable<void> drain_log(quorvane::async::Receiver<SlaveLogEntry> rx,
                               std::shared_ptr<std::atomic<std::size_t>> bytes) {
  for (;;) {
    std::size_t n = 0;
    while (auto queued = rx.try_recv()) n += to_json(*queued).size();
    bytes->fetch_add(n, std::memory_order_relaxed);
    auto entry = co_await rx.recv();
    if (!entry) co_return;
    bytes->fetch_add(to_json(*entry).size(), std::memory_order_relaxed);
  }
}

net::awaitable<std::optional<Expected<SlaveServerHandles, std::string>>> start(net::any_io_executor ex) {
  SlaveConfig config;
  config.bind_addr = "127.0.0.1";
  config.port = 0;
  config.register_count = register_count;
  auto task = start_slave_server(std::move(ex), config);
  auto started = co_await std::move(task);
  co_return std::optional(std::move(started));
}

[[noreturn]] void run_our_slave(const ServerControl& control, int threads) {
  quorvane::async::testing::Pool pool(threads);
  auto started = pool.run(start(pool.executor()));
  if (!started || !*started) std::_Exit(2);
  auto handles = std::move(**started);
  net::co_spawn(pool.executor(), drain_log(std::move(handles.log_rx), std::make_shared<std::atomic<std::size_t>>(0)),
                net::detached);
  control.announce(handles.local_endpoint.port());
  control.serve_commands();
}

struct Figures {
  double requests_per_s = 0;
  double p50_us = 0;
  double p99_us = 0;
  double cpu_us_per_request = 0;
};

Figures load(const ServerProcess& server, int connections, std::chrono::milliseconds duration) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::vector<std::vector<double>> latencies(connections);
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      modbus_t* ctx = modbus_new_tcp("127.0.0.1", server.port());
      if (ctx == nullptr || modbus_connect(ctx) != 0) {
        failed = true;
        ++ready;
        return;
      }
      modbus_set_response_timeout(ctx, 10, 0);
      auto& us = latencies[c];
      us.reserve(1 << 20);
      std::uint16_t words[quantity];
      const int address = (c * 37) % (register_count - quantity);
      ++ready;
      while (!go) std::this_thread::yield();
      while (!stop) {
        const auto t0 = Clock::now();
        if (modbus_read_registers(ctx, address, quantity, words) != quantity) {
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
  const double cpu0 = server.cpu_seconds();
  const auto t0 = Clock::now();
  go = true;
  std::this_thread::sleep_for(duration);
  stop = true;
  const double cpu1 = server.cpu_seconds();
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

void print(const char* name, const Figures& f) {
  std::printf("  %-22s %9.0f req/s   p50 %7.1f us   p99 %8.1f us   server CPU %6.2f us/req\n", name, f.requests_per_s,
              f.p50_us, f.p99_us, f.cpu_us_per_request);
}

}  // namespace

int main() {
  const char* seconds = std::getenv("KX_BENCH_SECONDS");
  const std::chrono::milliseconds duration(seconds ? static_cast<long>(std::atof(seconds) * 1000) : 3000);

  // Half the CPUs serve, the other half load; on two CPUs one each.
  const auto cpus = allowed_cpus();
  if (cpus.size() < 2) {
    std::fprintf(stderr, "needs at least two CPUs\n");
    return 1;
  }
  const auto split = cpus.size() / 2;
  const std::vector<int> server_cpus(cpus.begin(), cpus.begin() + static_cast<std::ptrdiff_t>(split));
  const std::vector<int> client_cpus(cpus.begin() + static_cast<std::ptrdiff_t>(split), cpus.end());
  // As the application sizes its pool: max(2, CPUs), here the CPUs the server may use.
  const int workers = std::max<int>(2, static_cast<int>(server_cpus.size()));

  // Both servers are forked before this process starts any thread.
  ServerProcess reference(server_cpus,
                          [](const ServerControl& c) { run_libmodbus_reference_server(c, register_count); });
  ServerProcess ours(server_cpus, [workers](const ServerControl& c) { run_our_slave(c, workers); });
  pin_to(client_cpus);

  std::printf("slave: FC3 reads of %d registers from a bank of %d, %.1f s per measurement\n", quantity, register_count,
              static_cast<double>(duration.count()) / 1000);
  std::printf(
      "CPU split: servers on CPUs %s, load clients on CPUs %s; our slave runs %d worker threads, the "
      "reference one\n\n",
      cpu_list_text(server_cpus).c_str(), cpu_list_text(client_cpus).c_str(), workers);
  for (const int k : {1, 16, 64}) {
    const auto theirs = load(reference, k, duration);
    const auto mine = load(ours, k, duration);
    std::printf("K = %d connections\n", k);
    print("libmodbus select()", theirs);
    print("our slave", mine);
    std::printf("  ratios: throughput %.2fx, p99 %.2fx, server CPU/req %.2fx\n\n",
                mine.requests_per_s / theirs.requests_per_s, mine.p99_us / theirs.p99_us,
                mine.cpu_us_per_request / theirs.cpu_us_per_request);
  }
  std::printf("goals at K = 64: throughput >= 2x, p99 <= 1x, server CPU/req <= 1.2x\n");
}
