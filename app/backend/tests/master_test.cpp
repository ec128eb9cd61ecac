#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <regex>

#include "support/command_harness.hpp"
#include "support/device_process.hpp"
#include "support/free_port.hpp"
#include "support/libmodbus_peer.hpp"
#include "support/scripted_device.hpp"

using nlohmann::json;
using quorvane::testing::CommandHarness;
using quorvane::testing::DeviceProcess;
using namespace kx::modbus::testing;

namespace {

json config(std::uint16_t port, const char* host = "127.0.0.1") {
  // The page sends the address under "host" and keys the reader skips.
  return {{"config", {{"host", host}, {"port", port}, {"unit_id", 1}, {"timeout_ms", 3000}}}};
}

json holding_tags(int first, int count) {
  json tags = json::array();
  for (int i = 0; i < count; ++i) tags.push_back({{"name", "t" + std::to_string(i)}, {"address", first + i}});
  return {{"tags", tags}};
}

// The reply of a device to one read of holding registers from its request: register i reads base + i.
std::vector<std::uint8_t> counting_reply(const RawRequest& request, std::uint8_t base) {
  const int quantity = (request.pdu[3] << 8) | request.pdu[4];
  std::vector<std::uint8_t> pdu{0x03, static_cast<std::uint8_t>(2 * quantity)};
  for (int i = 0; i < quantity; ++i) pdu.insert(pdu.end(), {0x00, static_cast<std::uint8_t>(base + i)});
  return pdu;
}

// A device that holds its reply to the first read until the test lets it go: the test learns when that read has
// arrived (from then on the exchange is on the network and the command holds the client), and decides when it
// ends. Every later read is answered at once; register i reads base + i. The script ends when the master closes
// the connection, which the test can wait for too.
class HeldDevice {
 public:
  explicit HeldDevice(std::uint8_t base = 40)
      : device_([this, base](ScriptedPeer& peer) {
          bool first = true;
          while (true) {
            RawRequest request;
            try {
              request = peer.read_request();
            } catch (...) {
              closed_.set_value();  // the master closed the connection
              return;
            }
            if (first) {
              arrived_.set_value();
              release_seen_.wait();
            }
            first = false;
            peer.reply(request.transaction_id, request.unit_id, counting_reply(request, base));
          }
        }) {}
  ~HeldDevice() { release(); }

  std::uint16_t port() const { return device_.port(); }
  /// True once the first read has arrived and its reply is held.
  bool arrived() { return arrived_seen_.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
  /// Lets the held reply go.
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }
  /// True once the master has closed the connection.
  bool closed() { return closed_seen_.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
  std::string join() { return device_.join(); }

 private:
  std::promise<void> arrived_, release_, closed_;
  std::shared_future<void> arrived_seen_ = arrived_.get_future().share();
  std::shared_future<void> release_seen_ = release_.get_future().share();
  std::shared_future<void> closed_seen_ = closed_.get_future().share();
  bool released_ = false;
  ScriptedDevice device_;  // last: its thread starts once the promises exist
};

TEST(MasterCommands, ConnectPollWriteAndDisconnectAgainstAnIndependentDevice) {
  LibmodbusServer device(16, 16, 100, 100);
  device.with_mapping([](modbus_mapping_t& m) {
    m.tab_registers[10] = 0x4049;  // 3.14159 as float32, big word order
    m.tab_registers[11] = 0x0FD0;
    m.tab_input_registers[5] = 0xFED4;  // -300 as int16
    m.tab_bits[3] = 1;
  });
  CommandHarness h;
  ASSERT_EQ(h.call("connect", config(device.port())).text, "null");

  const auto events = h.events->named("tcp-event");
  ASSERT_EQ(events.size(), 2u);
  const auto address = "127.0.0.1:" + std::to_string(device.port());
  EXPECT_EQ(events[0]["event_type"], "connecting");
  EXPECT_EQ(events[0]["detail"], address);
  EXPECT_EQ(events[1]["event_type"], "connect");
  EXPECT_TRUE(std::regex_match(events[1]["detail"].get<std::string>(), std::regex(address + R"( \(\d+ms\))")))
      << events[1]["detail"];
  EXPECT_GT(events[1]["timestamp"].get<std::uint64_t>(), 1'700'000'000'000u);

  const json tags = {{"tags",
                      {{{"name", "pi"}, {"address", 10}, {"type", "float32"}, {"scale", 2}},
                       {{"name", "neg"}, {"address", 5}, {"type", "int16"}, {"register_area", "input"}},
                       {{"name", "coil"}, {"address", 3}, {"register_area", "coil"}}}}};
  const auto read = h.call("read_tags", tags);
  ASSERT_TRUE(read.ok) << read.text;
  EXPECT_EQ(read.text, R"([{"Float64":6.283180236816406},{"Float64":-300.0},{"Float64":1.0}])");

  // Traffic arrives as events, in the order the client made it.
  ASSERT_TRUE(h.events->wait_for("traffic-log", [](const auto& t) { return t.size() >= 6; }));
  const auto traffic = h.events->named("traffic-log");
  EXPECT_EQ(traffic[0]["direction"], "TX");
  EXPECT_EQ(traffic[0]["function_code"], 3);
  EXPECT_EQ(traffic[0]["data"], "count=2");
  EXPECT_EQ(traffic[1]["direction"], "RX");
  EXPECT_EQ(traffic[1]["data"], R"(["0x4049", "0x0FD0"])");
  EXPECT_EQ(traffic[5]["data"], "[1]");

  ASSERT_EQ(h.call("write_tag", {{"tag", {{"name", "w"}, {"address", 20}, {"type", "int32"}}}, {"value", -2}}).text,
            "null");
  ASSERT_EQ(
      h.call("write_tag", {{"tag", {{"name", "c"}, {"address", 7}, {"register_area", "coil"}}}, {"value", 1}}).text,
      "null");
  device.with_mapping([](modbus_mapping_t& m) {
    EXPECT_EQ(m.tab_registers[20], 0xFFFF);
    EXPECT_EQ(m.tab_registers[21], 0xFFFE);
    EXPECT_EQ(m.tab_bits[7], 1);
  });
  EXPECT_EQ(h.call("write_tag", {{"tag", {{"name", "far"}, {"address", 500}}}, {"value", 1}}).text,
            "Write failed: Device rejected write (IllegalDataAddress) \u2014 device may not support writes");

  EXPECT_EQ(h.call("disconnect").text, "null");
  EXPECT_EQ(h.events->named("tcp-event").back()["detail"], "Client disconnected");
  EXPECT_EQ(h.call("read_tags", tags).text, "Not connected");
}

TEST(MasterCommands, FailedConnectsEmitOneEventAndLeaveTheSlotAlone) {
  LibmodbusServer device(0, 0, 10, 0);
  CommandHarness h;
  ASSERT_EQ(h.call("connect", config(device.port())).text, "null");

  const auto refused_port = quorvane::testing::free_loopback_port();
  const auto refused = h.call("connect", config(refused_port));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text.rfind("Connection failed: ", 0), 0u) << refused.text;
  EXPECT_EQ(h.events->named("tcp-event").back()["event_type"], "error");
  EXPECT_EQ(h.events->named("tcp-event").back()["detail"],
            "Connection refused: 127.0.0.1:" + std::to_string(refused_port));

  const auto named = h.call("connect", config(502, "localhost"));
  EXPECT_EQ(named.text, "Invalid config: Invalid address 'localhost:502': invalid socket address syntax");
  EXPECT_EQ(h.events->named("tcp-event").back()["detail"],
            "localhost:502: Invalid config: Invalid address 'localhost:502': invalid socket address syntax");

  // The event follows the error's kind and code, never words the address happens to hold.
  for (const std::string host : {"refused", "timeout", "reset"}) {
    SCOPED_TRACE(host);
    const auto wordy = h.call("connect", config(502, host.c_str()));
    EXPECT_FALSE(wordy.ok);
    EXPECT_EQ(h.events->named("tcp-event").back()["event_type"], "error");
    EXPECT_EQ(h.events->named("tcp-event").back()["detail"], host + ":502: " + wordy.text);
  }

  // The client connected first is still there.
  EXPECT_TRUE(h.call("read_tags", holding_tags(0, 2)).ok);
}

TEST(MasterCommands, AReadInFlightHoldsTheClient) {
  HeldDevice device;
  CommandHarness h;
  ASSERT_EQ(h.call("connect", config(device.port())).text, "null");

  auto slow = h.start("read_tags", holding_tags(0, 2));
  ASSERT_TRUE(device.arrived());
  EXPECT_EQ(h.call("read_tags", holding_tags(0, 2)).text, "Not connected");
  EXPECT_EQ(h.call("write_tag", {{"tag", {{"name", "x"}, {"address", 0}}}, {"value", 1}}).text, "Not connected");
  device.release();
  const auto first = slow->get();
  EXPECT_EQ(first.text, R"([{"Float64":40.0},{"Float64":41.0}])");
  EXPECT_EQ(h.call("read_tags", holding_tags(0, 1)).text, R"([{"Float64":40.0}])") << "the client went back";
}

TEST(MasterCommands, DisconnectDuringASlowReadClosesTheClientAfterIt) {
  HeldDevice device;
  CommandHarness h;
  ASSERT_EQ(h.call("connect", config(device.port())).text, "null");
  auto slow = h.start("read_tags", holding_tags(0, 2));
  ASSERT_TRUE(device.arrived());

  // The disconnect answers while the read is still held on the network: it never waits for it.
  EXPECT_EQ(h.call("disconnect").text, "null");
  EXPECT_EQ(h.events->named("tcp-event").back()["event_type"], "disconnect");
  device.release();
  EXPECT_EQ(slow->get().text, "Disconnected");
  EXPECT_EQ(h.call("read_tags", holding_tags(0, 1)).text, "Not connected");
  EXPECT_TRUE(device.closed());
  EXPECT_EQ(device.join(), "");
}

// A read that ends after a newer connect belongs to the device the user left: its values are not
// answered as if they came from the new one, and its client is closed, not put back.
TEST(MasterCommands, AConnectThatCompletesDuringAReadKeepsTheNewerClient) {
  HeldDevice old_device;
  LibmodbusServer new_device(0, 0, 10, 0);
  new_device.with_mapping([](modbus_mapping_t& m) { m.tab_registers[0] = 7; });
  CommandHarness h;
  ASSERT_EQ(h.call("connect", config(old_device.port())).text, "null");
  auto slow = h.start("read_tags", holding_tags(0, 1));
  ASSERT_TRUE(old_device.arrived());
  ASSERT_EQ(h.call("connect", config(new_device.port())).text, "null");
  old_device.release();

  EXPECT_EQ(slow->get().text, "Disconnected");
  EXPECT_EQ(h.call("read_tags", holding_tags(0, 1)).text, R"([{"Float64":7.0}])");
  EXPECT_TRUE(old_device.closed()) << "the old device's connection was closed";
  EXPECT_EQ(old_device.join(), "");
}

// Disconnect from A and connect to B while a read of A is out, and keep polling: B's own read is out
// when A's ends, so the slot is empty then. A must not go back into it (every later poll would read A,
// and B would be closed when its read ends).
TEST(MasterCommands, AReadOfTheOldDeviceNeverReturnsItToTheSlot) {
  HeldDevice a(10), b(20);
  CommandHarness h;
  ASSERT_EQ(h.call("connect", config(a.port())).text, "null");
  auto read_a = h.start("read_tags", holding_tags(0, 1));
  ASSERT_TRUE(a.arrived());
  ASSERT_EQ(h.call("disconnect").text, "null");
  ASSERT_EQ(h.call("connect", config(b.port())).text, "null");
  auto read_b = h.start("read_tags", holding_tags(0, 1));
  ASSERT_TRUE(b.arrived());  // B's read is out, and stays out until A's has ended

  a.release();
  EXPECT_EQ(read_a->get().text, "Disconnected");
  EXPECT_TRUE(a.closed()) << "A's connection is closed";
  b.release();
  EXPECT_EQ(read_b->get().text, R"([{"Float64":20.0}])");
  for (int poll = 0; poll < 3; ++poll) {
    SCOPED_TRACE(poll);
    EXPECT_EQ(h.call("read_tags", holding_tags(0, 2)).text, R"([{"Float64":20.0},{"Float64":21.0}])")
        << "B stays connected and answers";
  }
}

TEST(MasterCommands, AConnectReplacesTheClientAndEndsItsTraffic) {
  LibmodbusServer a(0, 0, 10, 0), b(0, 0, 10, 0);
  a.with_mapping([](modbus_mapping_t& m) { m.tab_registers[0] = 1; });
  b.with_mapping([](modbus_mapping_t& m) { m.tab_registers[0] = 2; });
  CommandHarness h;
  ASSERT_TRUE(h.call("connect", config(a.port())).ok);
  EXPECT_EQ(h.call("read_tags", holding_tags(0, 1)).text, R"([{"Float64":1.0}])");
  ASSERT_TRUE(h.call("connect", config(b.port())).ok);
  EXPECT_EQ(h.call("read_tags", holding_tags(0, 1)).text, R"([{"Float64":2.0}])");
  EXPECT_EQ(h.call("read_tags", json{{"tags", json::array()}}).text, "[]");
  ASSERT_TRUE(h.events->wait_for("traffic-log", [](const auto& t) { return t.size() == 4; }));
}

// What the user must see when a device dies: the poll fails with the loss and its cause, once, the page is told
// the connection is gone (a "disconnect" event with the same text), and the slot is empty, so nothing polls a
// dead socket on. Here the device is a process that is killed, as a crashed device or a pulled cable end would be.
TEST(MasterCommands, AKilledDeviceLosesTheConnectionAndEmptiesTheSlot) {
  DeviceProcess device("serve");
  ASSERT_EQ(device.send("set holding 1 7"), "ok");
  CommandHarness h;
  ASSERT_EQ(h.call("connect", config(device.port())).text, "null");
  ASSERT_EQ(h.call("read_tags", holding_tags(0, 2)).text, R"([{"Float64":0.0},{"Float64":7.0}])");

  device.kill();
  const auto lost = h.call("read_tags", holding_tags(0, 2));
  ASSERT_FALSE(lost.ok);
  EXPECT_TRUE(lost.text.starts_with("Connection lost: ")) << lost.text;
  const auto events = h.events->named("tcp-event");
  ASSERT_EQ(events.size(), 3u) << "connecting, connect, and the loss";
  EXPECT_EQ(events[2]["event_type"], "disconnect");
  EXPECT_EQ(events[2]["detail"], lost.text);
  EXPECT_EQ(h.call("read_tags", holding_tags(0, 2)).text, "Not connected");
  EXPECT_EQ(h.call("write_tag", {{"tag", {{"name", "x"}, {"address", 0}}}, {"value", 1}}).text, "Not connected");
  EXPECT_EQ(h.events->named("tcp-event").size(), 3u) << "the loss is told once";
}

// The same through a device of the test's own, for each way a connection goes: closed or reset under a read, and
// under a write. Whatever the poll had read before the loss, the poll fails.
TEST(MasterCommands, AConnectionClosedOrResetUnderAnExchangeIsLost) {
  struct Case {
    const char* what;
    std::function<void(ScriptedPeer&, const RawRequest&)> fault;
    const char* command;
    json args;
    std::string text;
  };
  const auto close_mid_reply = [](ScriptedPeer& p, const RawRequest& r) {
    p.send_raw({static_cast<std::uint8_t>(r.transaction_id >> 8), static_cast<std::uint8_t>(r.transaction_id), 0, 0, 0,
                5, r.unit_id});
    p.close();
  };
  const auto reset = [](ScriptedPeer& p, const RawRequest&) { p.reset(); };
  json two_blocks = holding_tags(0, 1);
  two_blocks["tags"].push_back({{"name", "far"}, {"address", 30}});
  const Case cases[] = {
      {"closed in the middle of a reply", close_mid_reply, "read_tags", holding_tags(0, 2),
       "Connection lost: connection closed by peer"},
      {"reset at the second block of a poll", reset, "read_tags", two_blocks,
       "Connection lost: Connection reset by peer"},
      {"reset under a write", reset, "write_tag", {{"tag", {{"name", "w"}, {"address", 3}}}, {"value", 5}},
       "Connection lost: Connection reset by peer"},
      {"reset under a coil write: no retry goes out", reset, "write_tag",
       {{"tag", {{"name", "c"}, {"address", 3}, {"register_area", "coil"}}}, {"value", 1}},
       "Connection lost: Connection reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first request (of the first poll) is answered; the fault meets the next one.
    std::atomic<int> requests{0};
    ScriptedDevice device([&](ScriptedPeer& peer) {
      for (;;) {
        const auto request = peer.read_request();
        ++requests;
        if (requests == 1) {
          peer.reply(request.transaction_id, request.unit_id, counting_reply(request, 40));
          continue;
        }
        c.fault(peer, request);
        return;
      }
    });
    CommandHarness h;
    ASSERT_EQ(h.call("connect", config(device.port())).text, "null");
    ASSERT_TRUE(h.call("read_tags", holding_tags(0, 1)).ok);
    const auto lost = h.call(c.command, c.args);
    EXPECT_EQ(lost.text, c.text);
    EXPECT_EQ(device.join(), "");
    EXPECT_EQ(requests, 2) << "nothing more went out on the lost connection";
    EXPECT_EQ(h.events->named("tcp-event").back()["event_type"], "disconnect");
    EXPECT_EQ(h.events->named("tcp-event").back()["detail"], c.text);
    EXPECT_EQ(h.call("read_tags", holding_tags(0, 1)).text, "Not connected");
  }
}

// A device that stops answering (its process stopped) is reported within one deadline of the poll, not one per
// block: after the first block's timeout the rest are not sent. A timeout does not lose the connection: when the
// device goes on, so does the polling, on the same connection.
TEST(MasterCommands, AHungDeviceIsReportedWithinOneDeadlineAndKeepsTheConnection) {
  DeviceProcess device("serve");
  ASSERT_EQ(device.send("set holding 0 11"), "ok");
  json three_blocks = holding_tags(0, 2);
  three_blocks["tags"].push_back({{"name", "b"}, {"address", 10}});
  three_blocks["tags"].push_back({{"name", "c"}, {"address", 20}, {"register_area", "coil"}});
  CommandHarness h;
  ASSERT_EQ(h.call("connect", config(device.port())).text, "null");
  const auto good = R"([{"Float64":11.0},{"Float64":0.0},{"Float64":0.0},{"Float64":0.0}])";
  ASSERT_EQ(h.call("read_tags", three_blocks).text, good);

  device.signal(SIGSTOP);
  EXPECT_EQ(h.call("read_tags", three_blocks).text, "Timeout: no reply within 5 s (holding registers 0..1)");
  device.signal(SIGCONT);
  EXPECT_EQ(h.call("read_tags", three_blocks).text, good) << "the same connection polls on";
  EXPECT_EQ(device.send("requests"), "7") << "3 blocks, then 1 before the timeout, then 3";
  EXPECT_EQ(h.events->named("tcp-event").size(), 2u) << "no event but connecting and connect";
}

// A block answered with an exception is named beside its rows, and the rest of the poll is good; a poll of which
// nothing could be read fails with the exception's name.
TEST(MasterCommands, AnExceptionIsNamedBesideItsTagsAndAPollThatReadNothingFails) {
  LibmodbusServer device(0, 0, 10, 0);  // no coils; holding registers 0..9
  device.with_mapping([](modbus_mapping_t& m) { m.tab_registers[1] = 5; });
  CommandHarness h;
  ASSERT_EQ(h.call("connect", config(device.port())).text, "null");
  json tags = holding_tags(0, 2);
  tags["tags"].push_back({{"name", "far"}, {"address", 50}, {"type", "float32"}});
  tags["tags"].push_back({{"name", "coil"}, {"address", 1}, {"register_area", "coil"}});
  EXPECT_EQ(h.call("read_tags", tags).text,
            R"([{"Float64":0.0},{"Float64":5.0},{"Float64":null,"error":"IllegalDataAddress"},)"
            R"({"Float64":null,"error":"IllegalDataAddress"}])");

  const json nothing_there = {{"tags", {{{"name", "far"}, {"address", 50}}, {{"name", "farther"}, {"address", 60}}}}};
  EXPECT_EQ(h.call("read_tags", nothing_there).text,
            "Read failed: device exception IllegalDataAddress (holding registers 50)");
  EXPECT_EQ(h.call("read_tags", holding_tags(1, 1)).text, R"([{"Float64":5.0}])") << "the connection stays";
  EXPECT_EQ(h.events->named("tcp-event").size(), 2u);
}

// The page's Cancel forgets the attempt and sends "disconnect"; the next Connect goes ahead at once. The given-up
// connect, when the system at last completes it, is closed at once, never stored, and tells the page nothing.
TEST(MasterCommands, AConnectGivenUpNeverComesBack) {
  DeviceProcess hole("blackhole");
  LibmodbusServer device(0, 0, 10, 0);
  device.with_mapping([](modbus_mapping_t& m) { m.tab_registers[0] = 9; });
  CommandHarness h;
  auto abandoned = h.start("connect", config(hole.port()));
  ASSERT_TRUE(h.events->wait_for("tcp-event", [](const auto& e) { return !e.empty(); }));
  ASSERT_EQ(h.call("disconnect").text, "null");
  ASSERT_EQ(h.call("connect", config(device.port())).text, "null");
  EXPECT_EQ(h.call("read_tags", holding_tags(0, 1)).text, R"([{"Float64":9.0}])");
  const auto told = h.events->named("tcp-event").size();

  // Now let the hanging connect through: it is accepted, and closed by us at once.
  ASSERT_EQ(hole.send("open"), "ok");
  EXPECT_EQ(hole.next_line(), "accepted");
  EXPECT_EQ(hole.next_line(), "closed") << "the given-up connect's client is closed, not kept";
  EXPECT_EQ(abandoned->get().text, "Connect abandoned: a newer connect or a disconnect came first");
  EXPECT_EQ(h.events->named("tcp-event").size(), told) << "no event of the given-up connect";
  EXPECT_EQ(h.call("read_tags", holding_tags(0, 1)).text, R"([{"Float64":9.0}])") << "still the device chosen last";
}

// Discrete inputs and input registers are read-only: a write to one is refused with nothing on the wire (the
// device's own count of requests does not move) and nothing written where it would have landed.
TEST(MasterCommands, AWriteToAReadOnlyAreaIsRefusedBeforeAnythingIsSent) {
  DeviceProcess device("serve");
  CommandHarness h;
  ASSERT_EQ(h.call("connect", config(device.port())).text, "null");
  ASSERT_TRUE(h.call("read_tags", holding_tags(0, 1)).ok);
  ASSERT_EQ(device.send("requests"), "1");
  struct Case {
    json tag;
    std::string text;
  };
  const Case cases[] = {
      {{{"name", "d"}, {"address", 5}, {"register_area", "discrete"}}, "Write failed: Discrete input 5 is read-only"},
      {{{"name", "i"}, {"address", 4}, {"type", "float32"}, {"register_area", "input"}},
       "Write failed: Input register 4 is read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(h.call("write_tag", {{"tag", c.tag}, {"value", 1}}).text, c.text);
  }
  EXPECT_EQ(device.send("requests"), "1") << "the device saw no request";
  EXPECT_EQ(device.send("get coil 5"), "0");
  EXPECT_EQ(device.send("get holding 4"), "0");
  EXPECT_EQ(device.send("get holding 5"), "0");
  EXPECT_EQ(h.call("read_tags", holding_tags(0, 1)).text, R"([{"Float64":0.0}])") << "the client is still there";
}

// A host text from the page is quoted into the error, the event and the log cut short and on one line.
TEST(MasterCommands, AHostTextFromThePageIsQuotedShortAndOnOneLine) {
  CommandHarness h;
  const std::string host = "\x1b[31mevil\r\nline" + std::string(10 * 1024 * 1024, 'a');
  const std::string quoted = " [31mevil  line" + std::string(120 - 15, 'a') + "\u2026";
  const auto refused = h.call("connect", config(502, host.c_str()));
  EXPECT_EQ(refused.text, "Invalid config: Invalid address '" + quoted + ":502': invalid socket address syntax");
  const auto events = h.events->named("tcp-event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["detail"], quoted + ":502");
  EXPECT_EQ(events[1]["detail"], quoted + ":502: " + refused.text);
}

}  // namespace
