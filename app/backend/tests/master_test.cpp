#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "support/command_harness.hpp"
#include "support/free_port.hpp"
#include "support/libmodbus_peer.hpp"
#include "support/scripted_device.hpp"

using nlohmann::json;
using quorvane::testing::CommandHarness;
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

// A device whose reply to one read of holding registers comes late; then it answers every read at once.
// Register i reads base + i.
ScriptedDevice::Script slow_first_read(std::chrono::milliseconds delay, std::uint8_t base = 40) {
  return [delay, base](ScriptedPeer& peer) {
    bool first = true;
    while (true) {
      RawRequest request;
      try {
        request = peer.read_request();
      } catch (...) {
        return;  // the master closed the connection
      }
      if (first) peer.sleep(delay);
      first = false;
      const int quantity = (request.pdu[3] << 8) | request.pdu[4];
      std::vector<std::uint8_t> pdu{0x03, static_cast<std::uint8_t>(2 * quantity)};
      for (int i = 0; i < quantity; ++i) pdu.insert(pdu.end(), {0x00, static_cast<std::uint8_t>(base + i)});
      peer.reply(request.transaction_id, request.unit_id, pdu);
    }
  };
}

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
  ScriptedDevice device(slow_first_read(std::chrono::milliseconds(600)));
  CommandHarness h;
  ASSERT_EQ(h.call("connect", config(device.port())).text, "null");

  auto slow = h.start("read_tags", holding_tags(0, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(h.call("read_tags", holding_tags(0, 2)).text, "Not connected");
  EXPECT_EQ(h.call("write_tag", {{"tag", {{"name", "x"}, {"address", 0}}}, {"value", 1}}).text, "Not connected");
  const auto first = slow->get();
  EXPECT_EQ(first.text, R"([{"Float64":40.0},{"Float64":41.0}])");
  EXPECT_EQ(h.call("read_tags", holding_tags(0, 1)).text, R"([{"Float64":40.0}])") << "the client went back";
}

TEST(MasterCommands, DisconnectDuringASlowReadClosesTheClientAfterIt) {
  ScriptedDevice device(slow_first_read(std::chrono::milliseconds(800)));
  CommandHarness h;
  ASSERT_EQ(h.call("connect", config(device.port())).text, "null");
  auto slow = h.start("read_tags", holding_tags(0, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(h.call("disconnect").text, "null");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500)) << "disconnect never waits";
  EXPECT_EQ(slow->get().text, "Disconnected");
  EXPECT_EQ(h.call("read_tags", holding_tags(0, 1)).text, "Not connected");
  EXPECT_EQ(device.join(), "");
}

// A read that ends after a newer connect belongs to the device the user left: its values are not
// answered as if they came from the new one, and its client is closed, not put back.
TEST(MasterCommands, AConnectThatCompletesDuringAReadKeepsTheNewerClient) {
  ScriptedDevice old_device(slow_first_read(std::chrono::milliseconds(600)));
  LibmodbusServer new_device(0, 0, 10, 0);
  new_device.with_mapping([](modbus_mapping_t& m) { m.tab_registers[0] = 7; });
  CommandHarness h;
  ASSERT_EQ(h.call("connect", config(old_device.port())).text, "null");
  auto slow = h.start("read_tags", holding_tags(0, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(h.call("connect", config(new_device.port())).text, "null");

  EXPECT_EQ(slow->get().text, "Disconnected");
  EXPECT_EQ(h.call("read_tags", holding_tags(0, 1)).text, R"([{"Float64":7.0}])");
  EXPECT_EQ(old_device.join(), "") << "the old device's connection was closed";
}

// Disconnect from A and connect to B while a read of A is out, and keep polling: B's own read is out
// when A's ends, so the slot is empty then. A must not go back into it (every later poll would read A,
// and B would be closed when its read ends).
TEST(MasterCommands, AReadOfTheOldDeviceNeverReturnsItToTheSlot) {
  std::promise<void> a_closed;
  auto a_closed_seen = a_closed.get_future();
  ScriptedDevice a([&a_closed, serve = slow_first_read(std::chrono::milliseconds(600), 10)](ScriptedPeer& peer) {
    serve(peer);  // returns when the master closes the connection
    a_closed.set_value();
  });
  ScriptedDevice b(slow_first_read(std::chrono::milliseconds(800), 20));
  CommandHarness h;
  ASSERT_EQ(h.call("connect", config(a.port())).text, "null");
  auto read_a = h.start("read_tags", holding_tags(0, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(h.call("disconnect").text, "null");
  ASSERT_EQ(h.call("connect", config(b.port())).text, "null");
  auto read_b = h.start("read_tags", holding_tags(0, 1));  // out until well after A's read has ended

  EXPECT_EQ(read_a->get().text, "Disconnected");
  EXPECT_EQ(a_closed_seen.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "A's connection is closed";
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

}  // namespace
