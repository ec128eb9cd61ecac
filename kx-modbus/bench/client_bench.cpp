// Master client against libmodbus on loopback, all measured in this run on one connection each: 10,000 reads of
// 36 holding registers by libmodbus's own client (modbus_read_registers), by our client (modbus_client_read_tags
// with 36 uint16 tags) and by our protocol client context alone, in interleaved rounds against the same libmodbus
// server. Prints p50/p99 latency and the ratios ours/libmodbus. Run it under taskset to pin everything to the
// same CPUs. Our client runs twice: on the program's run time, where the master connection lives on one event
// loop run by one thread, and on one loop shared by a pool of KX_CLIENT_THREADS threads (default: the program's
// max(2, hardware threads)), the run time the program had before, for comparison.
#include "kx_modbus/client.hpp"
#include "protocol/client_context.hpp"
#include "support/cpus.hpp"
#include "support/libmodbus_peer.hpp"
#include "support/pool.hpp"

#include <modbus.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace kx::modbus;
using kx::modbus::testing::LibmodbusServer;
using quorvane::async::testing::Pool;
using Clock = std::chrono::steady_clock;

namespace {

// Ten thousand timed reads per client, in ten rounds of 1,000 that take turns so drift in the
// machine affects all clients alike.
constexpr int reads = 10'000;
constexpr int rounds = 10;
// 500 untimed warm-up reads per client run before any timing.
constexpr int warmup = 500;
// Reads holding registers 0 to 35, which the server fills with their own indexes.
constexpr std::uint16_t quantity = 36;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};

Percentiles percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  // Percentiles are taken by index into the sorted samples: with 10,000 samples, p50 is element
  // 5,000 and p99 is element 9,900.
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// A null out runs the reads untimed, as the warm-up does. A short read throws and ends the
// benchmark.
void libmodbus_reads(modbus_t* ctx, int n, std::vector<double>* out) {
  std::uint16_t words[quantity];
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    if (modbus_read_registers(ctx, 0, quantity, words) != quantity) throw std::runtime_error("libmodbus read failed");
    if (out) out->push_back(micros(Clock::now() - t0));
  }
}

// Connects through the client's own connect call and stores the client in the caller's optional;
// main throws when this returns false.
net::awaitable<bool> connect_client(std::optional<ModbusClient>* slot, std::uint16_t port) {
  ModbusConfig config;
  config.ip = "127.0.0.1";
  config.port = port;
  auto connected = co_await modbus_client_connect(config);
  if (!connected) co_return false;
  slot->emplace(std::move(connected).value());
  co_return true;
}

net::awaitable<std::vector<double>> client_reads(const ModbusClient* client, std::vector<ModbusTag> tags, int n) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    auto read = co_await modbus_client_read_tags(*client, tags);
    us.push_back(micros(Clock::now() - t0));
    // The check comes after the clock is read, so it stays out of the sample. It needs 36 values
    // and the last equal to 35, matching the server's fill.
    if (!read || read->values.size() != quantity || read->values[35].as_f64() != 35) {
      throw std::runtime_error("client read failed");
    }
  }
  co_return us;
}

// Connects a bare TCP socket on the current executor and hands it to the protocol context,
// bypassing the client layer.
net::awaitable<bool> connect_context(std::optional<protocol::ClientContext>* slot, std::uint16_t port) {
  net::ip::tcp::socket socket(co_await net::this_coro::executor);
  co_await socket.async_connect({net::ip::make_address("127.0.0.1"), port}, net::use_awaitable);
  slot->emplace(std::move(socket), std::uint8_t{1});
  co_return true;
}

net::awaitable<std::vector<double>> context_reads(protocol::ClientContext* ctx, int n) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    auto outcome = co_await ctx->read_holding_registers(0, quantity, REQUEST_TIMEOUT);
    us.push_back(micros(Clock::now() - t0));
    // Alternative 0 of the outcome is taken as success holding the words; any other alternative
    // throws.
    if (outcome.index() != 0 || std::get<0>(outcome).size() != quantity) throw std::runtime_error("context failed");
  }
  co_return us;
}

}  // namespace

int main() {
  // The program's own pool size is max(2, hardware threads), which also covers
  // hardware_concurrency reporting 0.
  const int workers = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  const char* env = std::getenv("KX_CLIENT_THREADS");
  // KX_CLIENT_THREADS overrides only the shared pool's size; atoi gives 0 for text that is not a
  // number.
  const int threads = env ? std::atoi(env) : workers;

  LibmodbusServer server(0, 0, 100, 0);
  // Register i holds i, which is what client_reads checks for register 35.
  server.with_mapping([](modbus_mapping_t& m) {
    for (int i = 0; i < 100; ++i) m.tab_registers[i] = static_cast<std::uint16_t>(i);
  });
  // Two run times: pool is one loop shared by threads threads, and own_loop is one loop on one
  // thread. The protocol context also uses the shared pool.
  Pool pool(threads);
  Pool own_loop(1);

  modbus_t* theirs = modbus_new_tcp("127.0.0.1", server.port());
  if (theirs == nullptr || modbus_connect(theirs) != 0) throw std::runtime_error("libmodbus connect failed");
  std::optional<ModbusClient> client;
  // Each client connects on the pool it will later read on, so its connection lives on that loop.
  if (!pool.run(connect_client(&client, server.port()))) throw std::runtime_error("client connect failed");
  std::optional<ModbusClient> own_client;
  if (!own_loop.run(connect_client(&own_client, server.port()))) throw std::runtime_error("client connect failed");
  std::optional<protocol::ClientContext> ctx;
  pool.run(connect_context(&ctx, server.port()));

  std::vector<ModbusTag> tags;
  for (std::uint16_t a = 0; a < quantity; ++a) {
    ModbusTag tag;
    tag.name = std::to_string(a);  // "r" + to_string trips g++ 12's -Wrestrict false positive at -O3
    tag.address = a;
    tags.push_back(std::move(tag));
  }

  libmodbus_reads(theirs, warmup, nullptr);
  pool.run(client_reads(&*client, tags, warmup));
  own_loop.run(client_reads(&*own_client, tags, warmup));
  pool.run(context_reads(&*ctx, warmup));

  std::vector<double> lib_us, client_us, own_us, ctx_us;
  const int per_round = reads / rounds;
  // Within a round the four clients run one after another in the same order, each on its own
  // connection to the same server.
  for (int r = 0; r < rounds; ++r) {
    libmodbus_reads(theirs, per_round, &lib_us);
    auto c = pool.run(client_reads(&*client, tags, per_round));
    client_us.insert(client_us.end(), c.begin(), c.end());
    auto o = own_loop.run(client_reads(&*own_client, tags, per_round));
    own_us.insert(own_us.end(), o.begin(), o.end());
    auto x = pool.run(context_reads(&*ctx, per_round));
    ctx_us.insert(ctx_us.end(), x.begin(), x.end());
  }
  modbus_close(theirs);
  modbus_free(theirs);

  const auto lib = percentiles(lib_us);
  const auto ours = percentiles(client_us);
  const auto own = percentiles(own_us);
  const auto context = percentiles(ctx_us);
  // Each ratio divides a client's percentile by libmodbus's, so a value below 1.0 means faster
  // than libmodbus.
  std::printf("master client, %d reads of %d holding registers per client, one connection each, %d rounds\n", reads,
              quantity, rounds);
  std::printf("  worker threads %d (program pool: %d), CPUs allowed: %s\n", threads, workers,
              kx::modbus::bench::cpu_list_text(kx::modbus::bench::allowed_cpus()).c_str());
  std::printf("  libmodbus modbus_read_registers  p50 %7.1f us  p99 %7.1f us\n", lib.p50, lib.p99);
  std::printf("  read_tags (36 tags), the program's run time (one loop, one thread)\n"
              "                                    p50 %7.1f us  p99 %7.1f us  ratio p50 %.2fx  p99 %.2fx\n",
              own.p50, own.p99, own.p50 / lib.p50, own.p99 / lib.p99);
  std::printf("  read_tags (36 tags), one loop shared by %d threads\n"
              "                                    p50 %7.1f us  p99 %7.1f us  ratio p50 %.2fx  p99 %.2fx\n",
              threads, ours.p50, ours.p99, ours.p50 / lib.p50, ours.p99 / lib.p99);
  std::printf("  client context read (36 words)    p50 %7.1f us  p99 %7.1f us  ratio p50 %.2fx  p99 %.2fx\n",
              context.p50, context.p99, context.p50 / lib.p50, context.p99 / lib.p99);
  std::printf("  goal: ratio p50 <= 1.05x on the program's run time\n");
}
