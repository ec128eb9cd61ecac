#include <gtest/gtest.h>

#include <kx_modbus/diagnostics.hpp>
#include <kx_modbus/server.hpp>

#include <limits>
#include <mutex>
#include <regex>
#include <thread>

#include "forward_events.hpp"
#include "support/command_harness.hpp"
#include "support/forwarder_diagnostics.hpp"
#include "support/free_port.hpp"
#include "support/libmodbus_peer.hpp"
#include "support/running_slave.hpp"

using kx::modbus::testing::LibmodbusClient;
using nlohmann::json;
using quorvane::testing::CommandHarness;
using quorvane::testing::ForwarderDiagnostics;
using quorvane::testing::free_loopback_port;

namespace {

quorvane::testing::Answer start(CommandHarness& h, std::uint16_t port, int registers = 100,
                                const char* bind = "127.0.0.1") {
  return h.call("slave_start",
                {{"config", {{"port", port}, {"bind_addr", bind}, {"register_count", registers}, {"unit_id", 7}}}});
}

json read(CommandHarness& h, int first, int count) {
  const auto answer = h.call("slave_read_registers", {{"start", first}, {"count", count}});
  EXPECT_TRUE(answer.ok) << answer.text;
  return answer.ok ? answer.json() : json();
}

bool has_message(const std::vector<json>& log, const std::string& message) {
  for (const auto& entry : log)
    if (entry["message"] == message) return true;
  return false;
}

TEST(SlaveCommands, ServeAnIndependentMasterAndShareTheBankWithTheCommands) {
  CommandHarness h;
  const auto port = free_loopback_port();
  ASSERT_EQ(start(h, port).text, "null");
  LibmodbusClient master(port);

  ASSERT_EQ(modbus_write_register(master.get(), 5, 42), 1);
  const std::uint16_t block[] = {1, 2, 3};
  ASSERT_EQ(modbus_write_registers(master.get(), 97, 3, block), 3);
  EXPECT_EQ(read(h, 5, 1), json::parse("[42]"));
  EXPECT_EQ(read(h, 97, 5), json::parse("[1,2,3]")) << "a range past the bank is cut at its end";
  EXPECT_EQ(read(h, 100, 5), json::array());
  EXPECT_EQ(read(h, 0, 0), json::array());

  ASSERT_EQ(h.call("slave_write_register", {{"address", 99}, {"value", 65535}}).text, "null");
  EXPECT_EQ(h.call("slave_write_register", {{"address", 100}, {"value", 1}}).text, "Address 100 out of range");
  std::uint16_t seen = 0;
  ASSERT_EQ(modbus_read_registers(master.get(), 99, 1, &seen), 1);
  EXPECT_EQ(seen, 65535);

  // One record per master request; writes through the command make none.
  ASSERT_TRUE(h.events->wait_for("slave-log", [](const auto& log) { return log.size() >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto log = h.events->named("slave-log");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["message"], "Write single reg 5 = 42");
  EXPECT_EQ(log[0]["function_code"], 6);
  EXPECT_EQ(log[1]["message"], "Write 3 regs at 97..100");
  EXPECT_EQ(log[2]["message"], "Read holding regs 99..100 (1 words)");
}

TEST(SlaveCommands, StopEndsTheServerButNotItsConnections) {
  CommandHarness h;
  const auto port = free_loopback_port();
  ASSERT_EQ(start(h, port).text, "null");
  LibmodbusClient master(port);
  ASSERT_EQ(modbus_write_register(master.get(), 1, 11), 1);  // answered, so accepted before the stop
  // Its record reached the page, so the forwarder has taken the log out of the slot: a stop before that closes
  // the log unread, and "Server stopped" is then never seen.
  ASSERT_TRUE(
      h.events->wait_for("slave-log", [](const auto& log) { return has_message(log, "Write single reg 1 = 11"); }));

  EXPECT_EQ(h.call("slave_stop").text, "null");
  EXPECT_EQ(h.call("slave_stop").text, "null");
  EXPECT_EQ(h.call("slave_read_registers", {{"start", 0}, {"count", 1}}).text, "Slave not running");
  EXPECT_EQ(h.call("slave_write_register", {{"address", 0}, {"value", 1}}).text, "Slave not running");

  ASSERT_TRUE(h.events->wait_for("slave-log", [](const auto& log) { return has_message(log, "Server stopped"); }));
  for (const auto& entry : h.events->named("slave-log")) {
    if (entry["message"] != "Server stopped") continue;
    EXPECT_EQ(entry["function_code"], 0);
    EXPECT_EQ(entry["address"], 0);
    EXPECT_EQ(entry["quantity"], 0);
  }
  // The connected master keeps its bank, and its records still arrive.
  std::uint16_t seen = 0;
  ASSERT_EQ(modbus_read_registers(master.get(), 1, 1, &seen), 1);
  EXPECT_EQ(seen, 11);
  EXPECT_TRUE(h.events->wait_for("slave-log",
                                 [](const auto& log) { return has_message(log, "Read holding regs 1..2 (1 words)"); }));
  // New connections are refused.
  modbus_t* late = modbus_new_tcp("127.0.0.1", port);
  EXPECT_EQ(modbus_connect(late), -1);
  modbus_free(late);
}

TEST(SlaveCommands, StartingAgainOnAnotherPortReplacesTheSlave) {
  CommandHarness h;
  const auto first = free_loopback_port();
  ASSERT_EQ(start(h, first).text, "null");
  ASSERT_EQ(h.call("slave_write_register", {{"address", 3}, {"value", 33}}).text, "null");

  // The same port again: the system's bind error, and the running slave stays.
  const auto again = start(h, first);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, "Address already in use");
  EXPECT_EQ(read(h, 3, 1), json::parse("[33]"));

  LibmodbusClient old_master(first);
  std::uint16_t seen = 0;
  // One answer proves the server has accepted the connection; one still in the backlog would be
  // reset when the old listener closes.
  ASSERT_EQ(modbus_read_registers(old_master.get(), 3, 1, &seen), 1);
  const auto second = free_loopback_port();
  ASSERT_EQ(start(h, second).text, "null");
  EXPECT_EQ(read(h, 3, 1), json::parse("[0]")) << "a new slave starts with a zeroed bank";
  seen = 0;
  ASSERT_EQ(modbus_read_registers(old_master.get(), 3, 1, &seen), 1);
  EXPECT_EQ(seen, 33) << "the old connection keeps the old bank";
  EXPECT_TRUE(h.events->wait_for("slave-log", [](const auto& log) {
    return has_message(log, "Read holding regs 3..4 (1 words)");
  })) << "and its records still arrive";
  h.call("slave_stop");
}

TEST(SlaveCommands, EdgesOfTheConfiguration) {
  CommandHarness h;
  const auto port = free_loopback_port();
  ASSERT_EQ(start(h, port, 0).text, "null");
  EXPECT_EQ(read(h, 0, 10), json::array());
  EXPECT_EQ(h.call("slave_write_register", {{"address", 0}, {"value", 1}}).text, "Address 0 out of range");
  h.call("slave_stop");

  EXPECT_EQ(start(h, free_loopback_port(), 10, "::1").text, "invalid socket address syntax");
  EXPECT_EQ(start(h, free_loopback_port(), 10, "localhost").text, "invalid socket address syntax");
  EXPECT_EQ(h.call("slave_read_registers", {{"start", 0}, {"count", 1}}).text, "Slave not running");
}

}  // namespace

namespace {

// Pipelines `requests` reads of one register in bursts and checks every answer: each request is served, whatever
// becomes of its log entry.
void pipeline_reads(std::uint16_t port, int requests) {
  using kx::modbus::testing::adu;
  kx::modbus::testing::RawMaster master(port);
  constexpr int burst = 1000;
  for (int done = 0; done < requests; done += burst) {
    std::vector<std::uint8_t> frames;
    const int n = std::min(burst, requests - done);
    for (int i = 0; i < n; ++i) {
      const auto frame = adu(static_cast<std::uint16_t>(i), 1, {0x03, 0x00, 0x00, 0x00, 0x01});
      frames.insert(frames.end(), frame.begin(), frame.end());
    }
    master.send(frames);
    const auto answers = master.receive(static_cast<std::size_t>(n) * 11);
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(n) * 11);
    ASSERT_EQ(std::vector<std::uint8_t>(answers.end() - 11, answers.end()),
              adu(static_cast<std::uint16_t>(n - 1), 1, {0x03, 0x02, 0x00, 0x00}));
  }
  master.close();
}

}  // namespace

// Nobody listens: the forwarder builds nothing, and what the slave recorded meanwhile is not shown later.
TEST(SlaveCommands, NoSlaveLogEventIsBuiltWhileNobodyListens) {
  CommandHarness h;
  h.events->listens = false;
  const auto port = free_loopback_port();
  ASSERT_EQ(start(h, port).text, "null");
  pipeline_reads(port, 3000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(h.events->named("slave-log").empty());
  EXPECT_EQ(h.events->hand_overs, 0u);

  h.events->listens = true;
  LibmodbusClient master(port);
  ASSERT_EQ(modbus_write_register(master.get(), 5, 42), 1);
  ASSERT_TRUE(h.events->wait_for("slave-log", [](const auto& log) { return !log.empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto log = h.events->named("slave-log");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["message"], "Write single reg 5 = 42");
}

// A slow master (a request every few milliseconds, fewer a second than the page's log shows): its log reaches the
// page in few hand-overs of many entries (each hand-over costs the main thread and the page a fixed amount whatever
// it carries), none of them left out; a forwarder that handed on every few milliseconds would make one per few
// requests.
TEST(SlaveCommands, AThinSlaveLogIsHandedOverInFewBatches) {
  CommandHarness h;
  const auto port = free_loopback_port();
  ASSERT_EQ(start(h, port).text, "null");
  LibmodbusClient master(port);
  constexpr int requests = 300;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < requests; ++i) {
    ASSERT_EQ(modbus_write_register(master.get(), 1, static_cast<std::uint16_t>(i)), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(h.events->wait_for("slave-log", [](const auto& log) { return log.size() == requests; }));
  const auto log = h.events->named("slave-log");
  EXPECT_EQ(log.back()["message"], "Write single reg 1 = " + std::to_string(requests - 1));
  // A hand-over gathers for up to 60 ms from its first entry: at most one per 60 ms of the run, and a margin.
  EXPECT_LE(h.events->hand_overs.load(), static_cast<std::size_t>(elapsed_ms / 40 + 2)) << elapsed_ms << " ms";
}

// A page that falls far behind a flood: the requests are all answered, the slave's log waits in a bounded backlog
// whose excess is dropped and counted, and the count is reported in one diagnostic line once the backlog drains.
// Without the bound every entry would wait in memory and reach the page later. The page is given the newest
// entries that waited and a line that counts the others, the dropped ones included.
TEST(SlaveCommands, APageFarBehindBoundsTheSlaveLogAndTheDropsAreCounted) {
  ForwarderDiagnostics diagnostics;
  CommandHarness h;
  h.events->behind = std::numeric_limits<std::size_t>::max();
  const auto port = free_loopback_port();
  ASSERT_EQ(start(h, port).text, "null");
  constexpr int requests = static_cast<int>(kx::modbus::slave_log_backlog) + 30'000;
  pipeline_reads(port, requests);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(h.events->named("slave-log").empty());

  h.events->behind = 0;  // the page catches up
  ASSERT_EQ(h.call("slave_stop").text, "null");
  // Polled: a wait on every one of the many events would go over the whole record each time.
  std::vector<json> log;
  for (int i = 0; i < 600 && !has_message(log, "Server stopped"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = h.events->named("slave-log");
  }
  ASSERT_TRUE(has_message(log, "Server stopped"));
  EXPECT_EQ(log.back()["message"], "Server stopped");
  std::uint64_t shown = 0, not_shown = 0;
  const std::regex count_line(R"((\d+) records not shown)");
  for (std::size_t i = 0; i + 1 < log.size(); ++i) {
    std::smatch m;
    const std::string message = log[i]["message"];
    if (std::regex_match(message, m, count_line)) {
      not_shown += std::stoull(m[1]);
    } else {
      ++shown;
    }
  }
  EXPECT_LE(shown, quorvane::PageShare<kx::modbus::SlaveLogEntry>::records * h.events->hand_overs.load());
  EXPECT_EQ(shown + not_shown, static_cast<std::uint64_t>(requests)) << "every request shown or counted";

  std::vector<std::string> lines;
  for (int i = 0; i < 100 && lines.empty(); ++i) {
    lines = diagnostics.messages();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, std::regex(R"(slave-log: (\d+) records dropped while the pages were behind)")))
      << lines[0];
  const auto dropped = std::stoull(m[1]);
  EXPECT_GT(dropped, 0u);
  EXPECT_LE(dropped, not_shown);
  // What waited for the page was bounded: the rest was dropped.
  EXPECT_LE(static_cast<std::uint64_t>(requests) - dropped, kx::modbus::slave_log_backlog + quorvane::forward_batch);
}
