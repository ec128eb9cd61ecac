#include <gtest/gtest.h>

#include <kx_modbus/diagnostics.hpp>
#include <kx_modbus/server.hpp>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <regex>
#include <thread>

#include "forward_events.hpp"
#include "support/command_harness.hpp"
#include "support/descriptor_limit.hpp"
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

std::vector<std::string> messages(const std::vector<json>& log) {
  std::vector<std::string> out;
  for (const auto& entry : log) out.push_back(entry["message"]);
  return out;
}

// Waits for the "Server stopped" record of a stopped slave: the last one it sends, since a stop closes the
// server's connections before it records its end.
std::vector<std::string> log_until_server_stopped(CommandHarness& h) {
  EXPECT_TRUE(h.events->wait_for("slave-log", [](const auto& log) { return has_message(log, "Server stopped"); }));
  return messages(h.events->named("slave-log"));
}

// Polls `done` for up to ten seconds: for an end that nothing announces (a forwarder's, after it has dropped
// what nobody listened to).
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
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

  // One record per master request; writes through the command make none. The stop's record comes last.
  ASSERT_TRUE(h.events->wait_for("slave-log", [](const auto& log) { return !log.empty(); }));
  ASSERT_EQ(h.call("slave_stop").text, "null");
  EXPECT_EQ(log_until_server_stopped(h), (std::vector<std::string>{"Write single reg 5 = 42", "Write 3 regs at 97..100",
                                                                   "Read holding regs 99..100 (1 words)",
                                                                   "Server stopped"}));
  EXPECT_EQ(h.events->named("slave-log")[0]["function_code"], 6);
}

// A stop ends the slave as a device's restart does: by its answer the listener and every connection it accepted
// are closed, and "Server stopped" is its last record.
TEST(SlaveCommands, StopClosesTheServerAndEveryConnectionItAccepted) {
  CommandHarness h;
  const auto port = free_loopback_port();
  ASSERT_EQ(start(h, port).text, "null");
  LibmodbusClient master(port);
  ASSERT_EQ(modbus_write_register(master.get(), 1, 11), 1);  // answered, so accepted before the stop
  kx::modbus::testing::RawMaster idle(port);
  idle.send(kx::modbus::testing::adu(1, 1, {0x03, 0x00, 0x01, 0x00, 0x01}));
  idle.receive(11);
  // Its record reached the page, so the forwarder has taken the log out of the slot: a stop before that closes
  // the log unread, and "Server stopped" is then never seen.
  ASSERT_TRUE(h.events->wait_for("slave-log", [](const auto& log) { return log.size() == 2; }));

  EXPECT_EQ(h.call("slave_stop").text, "null");
  // Closed by the time the stop answered: no read, no new connection.
  EXPECT_TRUE(idle.closed_by_server());
  std::uint16_t seen = 0;
  EXPECT_EQ(modbus_read_registers(master.get(), 1, 1, &seen), -1) << "read " << seen << " after the stop";
  modbus_t* late = modbus_new_tcp("127.0.0.1", port);
  EXPECT_EQ(modbus_connect(late), -1);
  modbus_free(late);

  EXPECT_EQ(h.call("slave_stop").text, "null");
  EXPECT_EQ(h.call("slave_read_registers", {{"start", 0}, {"count", 1}}).text, "Slave not running");
  EXPECT_EQ(h.call("slave_write_register", {{"address", 0}, {"value", 1}}).text, "Slave not running");
  EXPECT_EQ(log_until_server_stopped(h),
            (std::vector<std::string>{"Write single reg 1 = 11", "Read holding regs 1..2 (1 words)", "Server stopped"}));
  const auto stopped = h.events->named("slave-log").back();
  EXPECT_EQ(stopped["function_code"], 0);
  EXPECT_EQ(stopped["address"], 0);
  EXPECT_EQ(stopped["quantity"], 0);
}

// Stop and start on one port, over and over, while a master polls the slave and reconnects whenever it loses the
// connection, as a SCADA does: every start binds (the closing connections of the last server are no obstacle), and
// every round the master reads the new slave's bank.
TEST(SlaveCommands, StopAndStartOnOnePortThreeHundredTimesWhileAMasterPolls) {
  CommandHarness h;
  h.events->listens = false;  // a poll as fast as it goes: nobody reads its records
  const auto port = free_loopback_port();
  std::mutex mutex;
  std::condition_variable read_changed;
  int last_read = -1;
  std::atomic<bool> done{false};
  std::thread poller([&] {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_response_timeout(ctx, 5, 0);
    bool connected = false;
    while (!done) {
      if (!connected) {
        connected = modbus_connect(ctx) == 0;
        // Refused between a stop and a start: try again in a moment.
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      std::uint16_t word = 0;
      if (modbus_read_registers(ctx, 0, 1, &word) != 1) {
        modbus_close(ctx);
        connected = false;
        continue;
      }
      {
        std::lock_guard lock(mutex);
        last_read = word;
      }
      read_changed.notify_all();
    }
    modbus_close(ctx);
    modbus_free(ctx);
  });
  for (int round = 1; round <= 300; ++round) {
    SCOPED_TRACE(round);
    const auto started = start(h, port);
    ASSERT_EQ(started.text, "null");
    ASSERT_EQ(h.call("slave_write_register", {{"address", 0}, {"value", round}}).text, "null");
    {
      // The master is connected to this slave now: the stop below has a connection to close.
      std::unique_lock lock(mutex);
      ASSERT_TRUE(read_changed.wait_for(lock, std::chrono::seconds(10), [&] { return last_read == round; }));
    }
    ASSERT_EQ(h.call("slave_stop").text, "null");
  }
  done = true;
  poller.join();
}

// Starting again on another port replaces the slave: the new one serves a zeroed bank, and the old one ends as a
// stopped one does, its connections closed and its "Server stopped" recorded.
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
  ASSERT_EQ(modbus_read_registers(old_master.get(), 3, 1, &seen), 1);
  EXPECT_EQ(seen, 33);
  // Its record reached the page: the old forwarder holds the old log, whose end it will show.
  ASSERT_TRUE(h.events->wait_for("slave-log", [](const auto& log) { return log.size() == 1; }));
  const auto second = free_loopback_port();
  ASSERT_EQ(start(h, second).text, "null");
  EXPECT_EQ(read(h, 3, 1), json::parse("[0]")) << "a new slave starts with a zeroed bank";
  EXPECT_EQ(log_until_server_stopped(h),
            (std::vector<std::string>{"Read holding regs 3..4 (1 words)", "Server stopped"}));
  EXPECT_EQ(modbus_read_registers(old_master.get(), 3, 1, &seen), -1) << "the old connection is closed";
  LibmodbusClient new_master(second);
  ASSERT_EQ(modbus_read_registers(new_master.get(), 3, 1, &seen), 1);
  EXPECT_EQ(seen, 0);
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
  // By its answer the server has ended and its last record is in the log; the forwarder ends once it has taken
  // them all, and lets go of its handle on the slot.
  ASSERT_EQ(h.call("slave_stop").text, "null");
  ASSERT_TRUE(eventually([&] { return h.state->slave_slot.use_count() == 1; })) << "the forwarder never ended";
  EXPECT_TRUE(h.events->named("slave-log").empty());
  EXPECT_EQ(h.events->hand_overs, 0u);

  h.events->listens = true;
  ASSERT_EQ(start(h, port).text, "null");
  {
    LibmodbusClient master(port);
    ASSERT_EQ(modbus_write_register(master.get(), 5, 42), 1);
  }
  ASSERT_TRUE(h.events->wait_for("slave-log", [](const auto& log) { return !log.empty(); }));
  ASSERT_EQ(h.call("slave_stop").text, "null");
  EXPECT_EQ(log_until_server_stopped(h), (std::vector<std::string>{"Write single reg 5 = 42", "Server stopped"}));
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
  // The forwarder has had records to hand over and found the page behind: it holds them.
  ASSERT_TRUE(eventually([&] { return h.events->backlog_asked > 0; }));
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

namespace {

// A flood of idle connections from another process: `count` connections to 127.0.0.1:`port`, opened by a child
// that reports how many it opened and holds them until `release`. The child only makes system calls, as a child
// forked from a threaded process must.
class ConnectionFlood {
 public:
  ConnectionFlood(std::uint16_t port, int count) {
    int report[2];
    int hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe");
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("fork");
    if (child_ == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      // Its own limit: the one the parent lowered for itself is not the flood's.
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      int opened = 0;
      for (; opened < count; ++opened) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) break;
      }
      if (::write(report[1], &opened, sizeof opened) != static_cast<ssize_t>(sizeof opened)) ::_exit(2);
      char gone = 0;
      (void)::read(hold[0], &gone, 1);  // until the parent lets go
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    release_fd_ = hold[1];
    if (::read(report[0], &opened_, sizeof opened_) != static_cast<ssize_t>(sizeof opened_)) opened_ = -1;
    ::close(report[0]);
  }
  ~ConnectionFlood() { release(); }

  int opened() const { return opened_; }
  /// Ends the child and with it every connection it held.
  void release() {
    if (child_ <= 0) return;
    ::close(release_fd_);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  int release_fd_ = -1;
  int opened_ = 0;
};

}  // namespace

// One host opening idle connections until the program has no descriptor left would leave its own master unable to
// connect anywhere. The slave keeps a reserve free: beyond it a new connection is closed at once, with one
// diagnostic line for the burst; the program's master still connects and reads, and once the flood lets go the
// slave serves new masters again. The limit is lowered so that a flood of a few hundred reaches it.
TEST(SlaveCommands, AFloodOfIdleConnectionsLeavesTheProgramsMasterAbleToConnect) {
  struct Diagnostics {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
  };
  auto seen = std::make_shared<Diagnostics>();
  kx::modbus::set_diagnostic_sink([seen](const kx::modbus::DiagnosticEvent& e) {
    if (e.target != kx::modbus::server_diagnostic_target || e.level != kx::modbus::DiagnosticLevel::Error) return;
    {
      std::lock_guard lock(seen->mutex);
      seen->lines.push_back(e.message);
    }
    seen->changed.notify_all();
  });
  kx::modbus::testing::LibmodbusServer device(0, 0, 10, 0);
  device.with_mapping([](modbus_mapping_t& m) { m.tab_registers[4] = 4242; });
  CommandHarness h;
  h.events->listens = false;
  const auto port = free_loopback_port();
  ASSERT_EQ(start(h, port).text, "null");

  kx::modbus::testing::LoweredDescriptorLimit limit(300);  // room for some 40 connections above the reserve

  ConnectionFlood flood(port, 600);
  EXPECT_EQ(flood.opened(), 600);
  {
    std::unique_lock lock(seen->mutex);
    ASSERT_TRUE(seen->changed.wait_for(lock, std::chrono::seconds(10), [&] { return !seen->lines.empty(); }))
        << "the slave never refused a connection";
  }
  // Connected while the flood holds the slave at its reserve.
  const json device_config = {{"config", {{"host", "127.0.0.1"}, {"port", device.port()}, {"unit_id", 1}}}};
  ASSERT_EQ(h.call("connect", device_config).text, "null");
  const auto polled = h.call("read_tags", {{"tags", {{{"name", "t"}, {"address", 4}}}}});
  EXPECT_TRUE(polled.ok) << polled.text;
  EXPECT_NE(polled.text.find("4242"), std::string::npos) << polled.text;
  EXPECT_EQ(h.call("disconnect").text, "null");

  limit.restore();
  flood.release();
  LibmodbusClient after(port);
  EXPECT_EQ(modbus_write_register(after.get(), 2, 7), 1) << "a master after the flood is served";
  kx::modbus::set_diagnostic_sink(nullptr);
  std::lock_guard lock(seen->mutex);
  ASSERT_FALSE(seen->lines.empty());
  EXPECT_EQ(seen->lines.front().rfind("Slave refusing connections: ", 0), 0u) << seen->lines.front();
  // One line for the hundreds of refusals (a second only if the flood had paused for a second on a slow machine).
  EXPECT_LE(seen->lines.size(), 2u) << "a line per refused connection: " << seen->lines.back();
}
