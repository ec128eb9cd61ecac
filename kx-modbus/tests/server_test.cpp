// The slave server end to end on 127.0.0.1: start errors, address syntax and reuse, stop, the "Server stopped"
// entry, the connections a stop closes, the log channel's end, diagnostics and unit ids.
#include "kx_modbus/server.hpp"

#include "kx_modbus/diagnostics.hpp"
#include "protocol/error.hpp"
#include "socket_address.hpp"
#include "support/libmodbus_peer.hpp"
#include "support/running_slave.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

using namespace kx::modbus;
using kx::modbus::testing::adu;
using kx::modbus::testing::LibmodbusClient;
using kx::modbus::testing::RawMaster;
using kx::modbus::testing::RunningSlave;
using quorvane::async::testing::Pool;
using namespace std::chrono_literals;

namespace {

Expected<SlaveServerHandles, std::string> start(Pool& pool, std::string bind_addr, std::uint16_t port,
                                                std::uint16_t count = 10) {
  SlaveConfig config;
  config.bind_addr = std::move(bind_addr);
  config.port = port;
  config.register_count = count;
  return kx::modbus::testing::start_on(pool, config);
}

void expect_entry(const std::optional<SlaveLogEntry>& entry, std::uint8_t fc, std::uint16_t address,
                  std::uint16_t quantity, const std::string& message) {
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->function_code, fc);
  EXPECT_EQ(entry->address, address);
  EXPECT_EQ(entry->quantity, quantity);
  EXPECT_EQ(entry->message, message);
}

}  // namespace

TEST(SlaveAddress, ParsesOnlyLiteralSocketAddresses) {
  using Endpoint = net::ip::tcp::endpoint;
  auto scoped = net::ip::make_address_v6("fe80::1");
  scoped.scope_id(3);
  struct Case {
    std::string bind_addr;
    std::optional<Endpoint> endpoint;  // empty: rejected
  };
  const Case cases[] = {
      {"0.0.0.0", Endpoint(net::ip::make_address("0.0.0.0"), 502)},
      {"127.0.0.1", Endpoint(net::ip::make_address("127.0.0.1"), 502)},
      {"[::1]", Endpoint(net::ip::make_address("::1"), 502)},
      {"[::]", Endpoint(net::ip::make_address("::"), 502)},
      {"[fe80::1%3]", Endpoint(scoped, 502)},
      {"::1", std::nullopt},  // "::1:502" reads as one IPv6 address, not an address and a port
      {"localhost", std::nullopt},
      {"", std::nullopt},
      {"1.2.3", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"1.2.3.4:80", std::nullopt},
      {" 127.0.0.1", std::nullopt},
      {"[::1", std::nullopt},
      {"[127.0.0.1]", std::nullopt},
      {"[fe80::1%eth0]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bind_addr);
    EXPECT_EQ(detail::parse_socket_address(c.bind_addr, 502), c.endpoint);
  }
}

TEST(SlaveStart, RejectsBadAddressesAndBoundPorts) {
  Pool pool(2);
  for (const std::string bad : {"localhost", "::1", "", "127.0.0.1:1"}) {
    SCOPED_TRACE(bad);
    const auto result = start(pool, bad, 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "invalid socket address syntax");
  }
  auto first = start(pool, "127.0.0.1", 0);
  ASSERT_TRUE(first);
  const auto second = start(pool, "127.0.0.1", first->local_endpoint.port());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Address already in use");
}

// A stop closes the server's connections first, so their ends wait in TIME_WAIT on the server's port: the next
// server binds there all the same (SO_REUSEADDR), as a stop followed by a start must; the port stays refused to a
// second listener while one listens there.
TEST(SlaveStart, BindsAgainOverClosingConnectionsButNeverBesideAListener) {
  Pool pool(2);
  std::uint16_t port = 0;
  {
    auto first = start(pool, "127.0.0.1", 0);
    ASSERT_TRUE(first);
    port = first->local_endpoint.port();
    RawMaster master(port);
    master.send(adu(1, 1, {0x03, 0x00, 0x00, 0x00, 0x01}));
    master.receive(11);
    first->shutdown_tx.send(true);
    pool.run(first->shutdown_tx.closed());
    ASSERT_TRUE(master.closed_by_server());  // the server's end closed first: it waits in TIME_WAIT
    master.close();
  }
  auto again = start(pool, "127.0.0.1", port);
  ASSERT_TRUE(again) << again.error();
  const auto beside = start(pool, "127.0.0.1", port);
  ASSERT_FALSE(beside);
  EXPECT_EQ(beside.error(), "Address already in use");
}

// Another program's slave on a port where this one listens gets the bind error: the address reuse lets nobody in
// beside a listener, whatever process asks. The other program is a child process with a worker pool of its own.
TEST(SlaveStart, AnotherProgramsSlaveOnTheSamePortGetsTheBindError) {
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const pid_t child = ::fork();  // before this test starts any thread
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::uint16_t port = 0;
    if (::read(to_child[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) std::_Exit(2);
    std::string answer;
    {
      Pool other(2);
      const auto result = start(other, "127.0.0.1", port);
      answer = result ? "started" : result.error();
    }
    const auto written = ::write(from_child[1], answer.data(), answer.size());
    std::_Exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 3);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  Pool pool(2);
  auto ours = start(pool, "127.0.0.1", 0);
  ASSERT_TRUE(ours);
  const std::uint16_t port = ours->local_endpoint.port();
  ASSERT_EQ(::write(to_child[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  std::string answer;
  char buf[128];
  for (ssize_t n; (n = ::read(from_child[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(answer, "Address already in use");
  ::close(to_child[1]);
  ::close(from_child[0]);
}

// Stopping (true sent) or replacing (sender dropped) a slave ends it as a device's restart does: its listener and
// every connection it accepted are closed (an idle one, one in the middle of a frame, a libmodbus master's), no
// connection error is reported for them, and "Server stopped" is its last entry. Sending true and awaiting the
// signal's close returns only once all that has happened.
TEST(SlaveServer, StopClosesTheListenerAndEveryConnectionItAccepted) {
  for (const bool by_drop : {false, true}) {
    SCOPED_TRACE(by_drop ? "sender dropped" : "true sent, its close awaited");
    auto errors = std::make_shared<std::vector<std::string>>();
    auto errors_mutex = std::make_shared<std::mutex>();
    set_diagnostic_sink([errors, errors_mutex](const DiagnosticEvent& e) {
      std::lock_guard lock(*errors_mutex);
      if (e.level == DiagnosticLevel::Error) errors->push_back(e.message);
    });
    RunningSlave slave(10);
    auto old_master = std::make_unique<LibmodbusClient>(slave.port());
    ASSERT_EQ(modbus_write_register(old_master->get(), 3, 77), 1);
    expect_entry(slave.next_entry(), 6, 3, 1, "Write single reg 3 = 77");
    RawMaster idle(slave.port());
    idle.send(adu(1, 1, {0x03, 0x00, 0x03, 0x00, 0x01}));
    EXPECT_EQ(idle.receive(11), adu(1, 1, {0x03, 0x02, 0x00, 77}));
    expect_entry(slave.next_entry(), 3, 3, 1, "Read holding regs 3..4 (1 words)");
    RawMaster half(slave.port());
    half.send(adu(2, 1, {0x03, 0x00, 0x03, 0x00, 0x01}));
    EXPECT_EQ(half.receive(11), adu(2, 1, {0x03, 0x02, 0x00, 77}));
    expect_entry(slave.next_entry(), 3, 3, 1, "Read holding regs 3..4 (1 words)");
    half.send({0x00, 0x03, 0x00, 0x00, 0x00, 0x06, 0x01});  // a header, then nothing

    if (by_drop) {
      slave.drop_shutdown_sender();
    } else {
      slave.stop_and_wait();
    }
    const auto stopped = slave.next_entry();
    expect_entry(stopped, 0, 0, 0, "Server stopped");
    EXPECT_GT(stopped->timestamp, 0u);
    EXPECT_FALSE(slave.next_entry().has_value()) << "the log ends with the server";

    EXPECT_THROW(LibmodbusClient refused(slave.port()), std::runtime_error);
    EXPECT_TRUE(idle.closed_by_server());
    EXPECT_TRUE(half.closed_by_server());
    std::uint16_t word = 0;
    EXPECT_EQ(modbus_read_registers(old_master->get(), 3, 1, &word), -1) << "served after the stop";
    old_master.reset();
    set_diagnostic_sink(nullptr);
    std::lock_guard lock(*errors_mutex);
    EXPECT_EQ(*errors, std::vector<std::string>{});
  }
}

TEST(SlaveServer, ServesEveryUnitIdAlike) {
  RunningSlave slave(10);
  RawMaster master(slave.port());
  for (const std::uint8_t unit : {0, 1, 7, 255}) {
    SCOPED_TRACE(int{unit});
    master.send(adu(0x4242, unit, {0x06, 0x00, 0x02, 0x12, unit}));
    EXPECT_EQ(master.receive(12), adu(0x4242, unit, {0x06, 0x00, 0x02, 0x12, unit}));
    master.send(adu(0x4343, unit, {0x03, 0x00, 0x02, 0x00, 0x01}));
    EXPECT_EQ(master.receive(11), adu(0x4343, unit, {0x03, 0x02, 0x12, unit}));
  }
}

TEST(SlaveServer, AnswersWhatOneFrameCannotCarryWithException03AndLogsTheRefusal) {
  RunningSlave slave(300);
  RawMaster master(slave.port());
  master.send(adu(1, 1, {0x03, 0x00, 0x00, 0x00, 126}));
  EXPECT_EQ(master.receive(9), adu(1, 1, {0x83, 0x03}));
  expect_entry(slave.next_entry(), 3, 0, 126, "Read rejected: 0..126 too long (max 125)");
  master.send(adu(2, 1, {0x03, 0x00, 0x00, 0x00, 125}));
  EXPECT_EQ(master.receive(9 + 250).size(), 259u);
  expect_entry(slave.next_entry(), 3, 0, 125, "Read holding regs 0..125 (125 words)");
  // A register write of no words is malformed: exception 03 from the decoder, nothing written, no entry.
  master.send(adu(3, 1, {0x10, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(master.receive(9), adu(3, 1, {0x90, 0x03}));
  master.send(adu(4, 1, {0x06, 0x00, 0x00, 0x00, 0x07}));
  EXPECT_EQ(master.receive(12), adu(4, 1, {0x06, 0x00, 0x00, 0x00, 0x07}));
  expect_entry(slave.next_entry(), 6, 0, 1, "Write single reg 0 = 7");
}

TEST(SlaveServer, ReportsItsEventsToTheDiagnosticSink) {
  struct Seen {
    std::mutex mutex;
    std::vector<DiagnosticEvent> events;
    std::vector<DiagnosticEvent> copy() {
      std::lock_guard lock(mutex);
      return events;
    }
  };
  auto seen = std::make_shared<Seen>();
  set_diagnostic_sink([seen](const DiagnosticEvent& e) {
    std::lock_guard lock(seen->mutex);
    seen->events.push_back(e);
  });
  {
    RunningSlave slave(10);
    {
      RawMaster quiet(slave.port());
      quiet.send(adu(1, 1, {0x03, 0x00, 0x00, 0x00, 0x01}));
      quiet.receive(11);
    }
    RawMaster bad(slave.port());
    bad.send({0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1});
    EXPECT_TRUE(bad.closed_by_server());
    slave.stop();
    while (slave.next_entry()) {
    }
  }
  set_diagnostic_sink(nullptr);

  const auto events = seen->copy();
  std::vector<std::string> messages;
  for (const auto& e : events) {
    EXPECT_EQ(e.target, "kx_modbus::server");
    const bool error = e.message.starts_with("Slave connection error") || e.message.starts_with("Slave server error");
    EXPECT_EQ(e.level, error ? DiagnosticLevel::Error : DiagnosticLevel::Info) << e.message;
    messages.push_back(e.message);
  }
  // The stop and the bad frame's report race each other; the orderly close reports nothing.
  std::sort(messages.begin() + 1, messages.end());
  const std::vector<std::string> expected{
      "Modbus slave server listening on 127.0.0.1:0",
      "Slave connection error: " + std::error_code(protocol::ProtocolErrc::BadProtocolId).message(),
      "Slave server stopped",
  };
  EXPECT_EQ(messages, expected);
}
