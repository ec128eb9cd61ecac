// The master's cost per block through the back end's command path, beside libmodbus's client and our library alone,
// all measured in this run against one libmodbus server in a process of its own (so its CPU time is not counted):
// a poll is 100 blocks of 10 holding registers. Prints, per poll, the latency (p50, p99) and the CPU time of this
// process, and per block the CPU time, each as a ratio against libmodbus's client making the same 100 requests.
//
//   taskset -c 4-7 app_read_tags_bench      (the server gets the last CPU allowed, the rest run the measurements)
//
// The command path is the page's: "read_tags" arguments parsed from their JSON text, routed to the back end's
// command, run on the master loop, answered as JSON; once with the traffic view closed and once open (the
// traffic records then become "traffic-log" events, handed to a sink that only counts them).
#include "support/command_harness.hpp"
#include "support/cpus.hpp"
#include "support/slave_reference_server.hpp"
#include "support/slave_server_process.hpp"

#include <kx_modbus/client.hpp>
#include <kx_modbus/json_read.hpp>
#include <modbus.h>

#include "support/pool.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace kx::modbus;
using namespace kx::modbus::bench;

namespace {

constexpr int blocks = 100;
constexpr int per_block = 10;
constexpr int stride = 20;  // a gap between blocks keeps them apart
constexpr int polls = 300;
constexpr int rounds = 3;
constexpr int warmup = 30;

struct Figures {
  std::vector<double> ms;  // latency of each poll
  double cpu = 0;          // seconds, all polls
  int n = 0;
  double p(double q) const {
    auto s = ms;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<std::size_t>(q * static_cast<double>(s.size())))];
  }
  double cpu_per_poll_ms() const { return cpu * 1e3 / n; }
  double cpu_per_block_us() const { return cpu * 1e6 / n / blocks; }
};

template <class Poll>
void measure(Figures& f, int n, Poll poll) {
  const double c0 = own_cpu_seconds();
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    poll();
    f.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  f.cpu += own_cpu_seconds() - c0;
  f.n += n;
}

std::vector<ModbusTag> poll_tags() {
  std::vector<ModbusTag> tags;
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < per_block; ++i) {
      ModbusTag t;
      t.name = std::to_string(b * stride + i);  // "b" + to_string trips g++ 12's -Wrestrict false positive at -O3
      t.address = static_cast<std::uint16_t>(b * stride + i);
      tags.push_back(std::move(t));
    }
  }
  return tags;
}

std::string poll_args_text(const std::vector<ModbusTag>& tags) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& t : tags) {
    list.push_back({{"name", t.name}, {"address", t.address}, {"type", "uint16"}, {"scale", 1},
                    {"register_area", "holding"}});
  }
  return nlohmann::json{{"tags", list}}.dump();
}

net::awaitable<std::optional<ModbusClient>> connect_client(std::uint16_t port) {
  ModbusConfig config;
  config.ip = "127.0.0.1";
  config.port = port;
  auto connected = co_await modbus_client_connect(config);
  if (!connected) co_return std::nullopt;
  co_return std::move(connected).value();
}

net::awaitable<bool> library_poll(const ModbusClient* client, const std::vector<ModbusTag>* tags) {
  auto read = co_await modbus_client_read_tags(*client, *tags);
  co_return read && read->values.size() == tags->size() && read->unread.empty();
}

void print(const char* what, const Figures& f, const Figures& lib) {
  std::printf("  %-38s p50 %6.2f ms  p99 %6.2f ms  CPU %6.2f ms/poll %6.1f us/block   ratios p50 %.2fx  p99 %.2fx  "
              "CPU %.2fx\n",
              what, f.p(0.5), f.p(0.99), f.cpu_per_poll_ms(), f.cpu_per_block_us(), f.p(0.5) / lib.p(0.5),
              f.p(0.99) / lib.p(0.99), f.cpu / f.n / (lib.cpu / lib.n));
}

}  // namespace

int main() {
  const auto cpus = allowed_cpus();
  if (cpus.size() < 2) throw std::runtime_error("needs two CPUs at least: one for the server, one for the master");
  // Forked before any thread of ours starts.
  ServerProcess server({cpus.back()}, [](const ServerControl& c) { run_libmodbus_reference_server(c, 10'000); });
  pin_to(std::vector<int>(cpus.begin(), cpus.end() - 1));

  const auto tags = poll_tags();
  const auto args_text = poll_args_text(tags);

  modbus_t* theirs = modbus_new_tcp("127.0.0.1", server.port());
  if (theirs == nullptr || modbus_connect(theirs) != 0) throw std::runtime_error("libmodbus connect failed");
  std::uint16_t words[per_block];
  const auto libmodbus_poll = [&] {
    for (int b = 0; b < blocks; ++b) {
      if (modbus_read_registers(theirs, b * stride, per_block, words) != per_block) {
        throw std::runtime_error("libmodbus read failed");
      }
    }
  };

  quorvane::async::testing::Pool own_loop(1);  // the master's loop: one thread
  auto client = own_loop.run(connect_client(server.port()));
  if (!client) throw std::runtime_error("client connect failed");
  const auto our_library_poll = [&] {
    if (!own_loop.run(library_poll(&*client, &tags))) throw std::runtime_error("library read failed");
  };

  quorvane::testing::CommandHarness h;
  h.events->keeps = false;  // count events, as a page that shows them would receive them, without parsing them
  if (!h.call("connect", {{"config", {{"ip", "127.0.0.1"}, {"port", server.port()}}}}).ok) {
    throw std::runtime_error("connect command failed");
  }
  const auto command_poll = [&] {
    auto answer = h.call("read_tags", nlohmann::json::parse(args_text));
    if (!answer.ok || answer.text.find("null") != std::string::npos) throw std::runtime_error(answer.text);
  };

  // The page's JSON of one poll, parsed as the bridge parses it: part of the command path, measured alone.
  const auto parse_only = [&] {
    const auto parsed = kx::modbus::parse_json_text(args_text);
    if (!parsed || parsed->at("tags").size() != tags.size()) throw std::runtime_error("parse");
  };

  Figures lib, library, closed, open, parse;
  h.events->listens = false;
  for (int i = 0; i < warmup; ++i) libmodbus_poll(), our_library_poll(), command_poll();
  for (int r = 0; r < rounds; ++r) {
    measure(lib, polls / rounds, libmodbus_poll);
    measure(library, polls / rounds, our_library_poll);
    h.events->listens = false;
    measure(closed, polls / rounds, command_poll);
    h.events->listens = true;
    measure(open, polls / rounds, command_poll);
    measure(parse, polls / rounds, parse_only);
  }
  modbus_close(theirs);
  modbus_free(theirs);

  std::printf("master, a poll of %d blocks of %d holding registers, %d polls each, %d rounds; CPUs: master %s, "
              "server %d\n",
              blocks, per_block, polls, rounds, cpu_list_text(std::vector<int>(cpus.begin(), cpus.end() - 1)).c_str(),
              cpus.back());
  std::printf("  %-38s p50 %6.2f ms  p99 %6.2f ms  CPU %6.2f ms/poll %6.1f us/block\n", "libmodbus modbus_read_registers",
              lib.p(0.5), lib.p(0.99), lib.cpu_per_poll_ms(), lib.cpu_per_block_us());
  print("library modbus_client_read_tags", library, lib);
  print("command read_tags, traffic view closed", closed, lib);
  print("command read_tags, traffic view open", open, lib);
  std::printf("  %-38s CPU %6.2f ms/poll %6.1f us/block (in both command figures)\n", "of which parsing the page's JSON",
              parse.cpu_per_poll_ms(), parse.cpu_per_block_us());
  std::printf("  goal: CPU per block <= 2x libmodbus's; p99 of 100 blocks <= 20 ms; traffic events seen: %zu\n",
              h.events->count.load());
}
