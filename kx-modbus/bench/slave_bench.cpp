// Our slave against a libmodbus select() server, both serving 10,000 holding registers on 127.0.0.1 in a process
// of their own pinned to one CPU set, loaded in the same run by the same libmodbus load client (one thread and
// one connection each, pinned to the other CPUs) doing back-to-back reads of 10 registers for a fixed time.
// Our slave runs twice: on one loop shared by the worker threads, and as the program runs it, on a loop per worker
// with each connection on one of them for good (the two differ most in the tail at many connections).
// Our slave's log channel is drained as the application does: each entry serialised with to_json.
// Then, on fresh servers as the program runs them: the memory each idle connection costs (2000 masters that read once
// and stay connected), and the throughput of 2000 connections at once (no reference: libmodbus's select() server
// takes descriptors below 1024 only).
// KX_BENCH_SECONDS sets the time per measurement (default 3).
#include "kx_modbus/json_write.hpp"
#include "kx_modbus/server.hpp"
#include "support/pool.hpp"
#include "support/slave_load.hpp"
#include "support/slave_reference_server.hpp"
#include "support/slave_server_process.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace kx::modbus;
using namespace kx::modbus::bench;

namespace {

constexpr int register_count = 10'000;
constexpr int quantity = 10;

// The application's slave-log forwarder without the window, while a page listens: it wakes for the first entry of
// a burst, gathers for a few milliseconds, then takes everything queued and writes each entry as its JSON text.
net::awaitable<void> drain_log(quorvane::async::Receiver<SlaveLogEntry> rx, std::shared_ptr<std::atomic<std::size_t>> bytes) {
  net::steady_timer pause(co_await net::this_coro::executor);
  std::vector<SlaveLogEntry> entries;
  for (;;) {
    auto entry = co_await rx.recv();
    if (!entry) co_return;
    entries.push_back(std::move(*entry));
    pause.expires_after(std::chrono::milliseconds(4));
    co_await pause.async_wait(net::as_tuple(net::use_awaitable));
    rx.try_recv_all(entries);
    std::size_t n = 0;
    for (const auto& e : entries) n += to_json(e).size();
    entries.clear();
    bytes->fetch_add(n, std::memory_order_relaxed);
  }
}

net::awaitable<std::optional<Expected<SlaveServerHandles, std::string>>> start(net::any_io_executor ex,
                                                                            PickExecutor connection_executors) {
  SlaveConfig config;
  config.bind_addr = "127.0.0.1";
  config.port = 0;
  config.register_count = register_count;
  auto task = start_slave_server(std::move(ex), config, std::move(connection_executors));
  auto started = co_await std::move(task);
  co_return std::optional(std::move(started));
}

// Starts our slave on `loop` with its connections where `connection_executors` names, drains its log on `drain`,
// and serves the bench's commands until the bench ends this process.
[[noreturn]] void serve_our_slave(const ServerControl& control, quorvane::async::testing::Pool& loop,
                                  PickExecutor connection_executors, net::any_io_executor drain) {
  auto started = loop.run(start(loop.executor(), std::move(connection_executors)));
  if (!started || !*started) std::_Exit(2);
  auto handles = std::move(**started);
  net::co_spawn(drain, drain_log(std::move(handles.log_rx), std::make_shared<std::atomic<std::size_t>>(0)),
                net::detached);
  control.announce(handles.local_endpoint.port());
  control.serve_commands();
}

// One loop run by `threads` threads, the log drained on that loop.
[[noreturn]] void run_our_slave(const ServerControl& control, int threads) {
  quorvane::async::testing::Pool pool(threads);
  serve_our_slave(control, pool, {}, pool.executor());
}

// As the program runs its slave: a loop per worker thread, each connection on the next loop in turn for good, and
// the log drained on a loop and thread of its own.
[[noreturn]] void run_our_slave_loop_per_worker(const ServerControl& control, int threads) {
  std::vector<std::unique_ptr<quorvane::async::testing::Pool>> loops;
  for (int i = 0; i < threads; ++i) loops.push_back(std::make_unique<quorvane::async::testing::Pool>(1));
  quorvane::async::testing::Pool events(1);
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  auto pick = [&loops, next]() -> net::any_io_executor {
    return loops[next->fetch_add(1) % loops.size()]->executor();
  };
  serve_our_slave(control, *loops.front(), pick, events.executor());
}

}  // namespace

int main() {
  // Thousands of connections need thousands of descriptors on both ends, as the program raises its own limit.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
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
  ServerProcess as_program(server_cpus, [workers](const ServerControl& c) { run_our_slave_loop_per_worker(c, workers); });
  ServerProcess idle(server_cpus, [workers](const ServerControl& c) { run_our_slave_loop_per_worker(c, workers); });
  ServerProcess crowded(server_cpus, [workers](const ServerControl& c) { run_our_slave_loop_per_worker(c, workers); });
  pin_to(client_cpus);

  std::printf("slave: FC3 reads of %d registers from a bank of %d, %.1f s per measurement\n", quantity, register_count,
              static_cast<double>(duration.count()) / 1000);
  std::printf(
      "CPU split: servers on CPUs %s, load clients on CPUs %s; our slave runs %d worker threads, the "
      "reference one\n\n",
      cpu_list_text(server_cpus).c_str(), cpu_list_text(client_cpus).c_str(), workers);
  for (const int k : {1, 16, 64}) {
    compare_slaves({"libmodbus select()", reference.port(), [&] { return reference.cpu_seconds(); }},
                   {"our slave", ours.port(), [&] { return ours.cpu_seconds(); }}, k, duration, register_count, quantity);
    compare_slaves({"libmodbus select()", reference.port(), [&] { return reference.cpu_seconds(); }},
                   {"ours, a loop per worker", as_program.port(), [&] { return as_program.cpu_seconds(); }}, k,
                   duration, register_count, quantity);
  }
  constexpr int many = 2000;
  std::printf("memory: %d idle connections (each read once, then silent), ours as the program runs it\n", many);
  std::printf("  %.0f bytes per idle connection (goal <= 4096)\n\n",
              idle_connection_bytes(idle.pid(), idle.port(), many));
  measure_slave({"ours, a loop per worker", crowded.port(), [&] { return crowded.cpu_seconds(); }}, many, duration,
                register_count, quantity);
  std::printf("goals at K = 64: throughput >= 2x, p99 <= 1x, server CPU/req <= 1.2x\n");
}
