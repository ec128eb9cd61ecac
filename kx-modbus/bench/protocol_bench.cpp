// Protocol layer against libmodbus on loopback, both measured in this run:
//  1. client: one connection doing 10,000 reads of 36 holding registers; p50/p99 latency of our client context
//     vs libmodbus's own client, both against the same libmodbus server;
//  2. server: 64 libmodbus clients on their own threads doing back-to-back reads of 36 registers for a fixed
//     time against our server loop vs the libmodbus select() server; throughput and process CPU per request.
#include <quorvane/async/watch_signal.hpp>
#include "protocol/client_context.hpp"
#include "protocol/server_loop.hpp"
#include "support/cpus.hpp"
#include "support/libmodbus_peer.hpp"
#include "support/pool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace kx::modbus::protocol;
using kx::modbus::testing::LibmodbusClient;
using kx::modbus::testing::LibmodbusServer;
using quorvane::async::testing::Pool;
using Clock = std::chrono::steady_clock;

namespace {

// The number of timed reads per client, both for libmodbus's client and for ours.
constexpr int reads = 10'000;
constexpr int quantity = 36;

struct Percentiles {
  double p50_us = 0;
  double p99_us = 0;
};

// Takes its samples by value and sorts them. With 10,000 samples, p50 is element 5,000 and p99 is
// element 9,900.
Percentiles percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// Times each blocking read of `quantity` registers from address 0 on one connection, and aborts on
// any short or failed read.
Percentiles libmodbus_client_latency(std::uint16_t port) {
  LibmodbusClient client(port);
  std::vector<double> us;
  us.reserve(reads);
  std::uint16_t words[quantity];
  for (int i = 0; i < reads; ++i) {
    const auto t0 = Clock::now();
    if (modbus_read_registers(client.get(), 0, quantity, words) != quantity) std::abort();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return percentiles(std::move(us));
}

// Runs on the pool; each read is timed before its outcome is checked. It aborts unless the result
// is alternative 0 holding exactly `quantity` values.
net::awaitable<std::vector<double>> our_reads(std::uint16_t port) {
  net::ip::tcp::socket socket(co_await net::this_coro::executor);
  co_await socket.async_connect({net::ip::make_address("127.0.0.1"), port}, net::use_awaitable);
  ClientContext ctx(std::move(socket), 1);
  std::vector<double> us;
  us.reserve(reads);
  for (int i = 0; i < reads; ++i) {
    const auto t0 = Clock::now();
    auto outcome = co_await ctx.read_holding_registers(0, quantity, std::chrono::seconds(5));
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (outcome.index() != 0 || std::get<0>(outcome).size() != quantity) std::abort();
  }
  co_return us;
}

struct Throughput {
  double requests_per_s = 0;
  double cpu_us_per_request = 0;
};

// Each thread opens its own libmodbus connection after t0, so connecting counts toward the elapsed
// time. own_cpu_seconds covers this whole process, which here holds both the load threads and the
// server.
Throughput hammer(std::uint16_t port, int connections, std::chrono::seconds duration) {
  std::atomic<bool> stop{false};
  std::atomic<long> done{0};
  std::vector<std::thread> threads;
  const double cpu0 = kx::modbus::bench::own_cpu_seconds();
  const auto t0 = Clock::now();
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&] {
      LibmodbusClient client(port);
      std::uint16_t words[quantity];
      long n = 0;
      while (!stop) {
        if (modbus_read_registers(client.get(), 0, quantity, words) != quantity) std::abort();
        ++n;
      }
      // Each thread adds its count once, at the end, so the shared counter is not touched per
      // request.
      done += n;
    });
  }
  std::this_thread::sleep_for(duration);
  stop = true;
  for (auto& t : threads) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = kx::modbus::bench::own_cpu_seconds() - cpu0;
  // For example, 600,000 requests in 3.0 s give 200,000 req/s, and 6 CPU seconds over them give 10
  // us per request.
  return {static_cast<double>(done) / secs, cpu * 1e6 / static_cast<double>(done)};
}

}  // namespace

int main() {
  const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
  {
    LibmodbusServer server(0, 0, 100, 0);
    const auto theirs = libmodbus_client_latency(server.port());
    // KX_CLIENT_THREADS sizes only our client's pool; the report still prints `workers`.
    const int client_threads =
        std::getenv("KX_CLIENT_THREADS") ? std::atoi(std::getenv("KX_CLIENT_THREADS")) : static_cast<int>(workers);
    Pool pool(client_threads);
    // pool.run blocks until the coroutine has made all its reads.
    const auto ours = percentiles(pool.run(our_reads(server.port())));
    std::printf("client, %d reads of %d registers, one connection (%u worker threads)\n", reads, quantity, workers);
    std::printf("  libmodbus client   p50 %7.1f us  p99 %7.1f us\n", theirs.p50_us, theirs.p99_us);
    std::printf("  client context     p50 %7.1f us  p99 %7.1f us\n", ours.p50_us, ours.p99_us);
    std::printf("  ratio p50 %.2fx (goal <= 1.15x)\n\n", ours.p50_us / theirs.p50_us);
  }
  {
    constexpr int connections = 64;
    const auto duration = std::chrono::seconds(3);
    Throughput theirs;
    {
      // The inner scopes end each server before the next is hammered, so the two servers never run
      // at once.
      LibmodbusServer server(0, 0, 100, 0);
      theirs = hammer(server.port(), connections, duration);
    }
    Throughput ours;
    {
      Pool pool(static_cast<int>(workers));
      net::ip::tcp::acceptor acceptor(pool.io(), {net::ip::make_address("127.0.0.1"), 0});
      // Sending true on `tx` is what ends run_server_loop, through wait_until_true_or_closed(rx).
      auto [tx, rx] = quorvane::async::make_watch_signal(pool.executor());
      std::vector<std::uint16_t> bank(100, 7);
      // Each accepted socket gets a Service that shares `bank` by reference. Any request other
      // than a holding-register read gets IllegalFunction. Reads copy bank[address, address +
      // quantity); the load reads 0–35 of the 100 registers.
      MakeService make = [&bank](const net::ip::tcp::socket&) -> Service {
        return [&bank](const Request& r) -> ServiceResult {
          const auto* read = std::get_if<ReadHoldingRegistersRequest>(&r);
          if (!read) return ExceptionCode::IllegalFunction;
          ReadHoldingRegistersResponse out;
          out.values.assign(bank.begin() + read->address, bank.begin() + read->address + read->quantity);
          return Response(std::move(out));
        };
      };
      auto done =
          net::co_spawn(pool.io(),
                        run_server_loop(
                            acceptor, make, [](std::error_code) {}, quorvane::async::wait_until_true_or_closed(rx)),
                        net::use_future);
      ours = hammer(acceptor.local_endpoint().port(), connections, duration);
      tx.send(true);
      // Waiting on the future ensures the loop has returned before the acceptor and pool go out of
      // scope.
      done.wait();
    }
    std::printf("server, %d connections of back-to-back reads of %d registers, %lld s each\n", connections, quantity,
                static_cast<long long>(duration.count()));
    std::printf("  libmodbus select() %9.0f req/s  %6.2f us CPU/req (whole process)\n", theirs.requests_per_s,
                theirs.cpu_us_per_request);
    std::printf("  server loop        %9.0f req/s  %6.2f us CPU/req (whole process)\n", ours.requests_per_s,
                ours.cpu_us_per_request);
    std::printf("  ratio throughput %.2fx (goal >= 2x), CPU/req %.2fx (goal <= 1.2x)\n",
                ours.requests_per_s / theirs.requests_per_s, ours.cpu_us_per_request / theirs.cpu_us_per_request);
  }
}
