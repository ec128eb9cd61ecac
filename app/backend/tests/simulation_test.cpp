#include <gtest/gtest.h>

#include <thread>

#include "support/command_harness.hpp"
#include "support/free_port.hpp"

using nlohmann::json;
using quorvane::testing::CommandHarness;
using quorvane::testing::free_loopback_port;

namespace {

json reg(const char* name, const char* unit, double initial, double min, double max, double drift, bool counter = false,
         double rate = 0) {
  return {{"name", name}, {"unit", unit},   {"description", ""},    {"initial", initial}, {"min", min},
          {"max", max},   {"drift", drift}, {"isCounter", counter}, {"counterRate", rate}};
}

json profile(const char* id, int base, json registers) {
  return {{"id", id},
          {"manufacturer", "Acme"},
          {"model", "M1"},
          {"description", "test device"},
          {"baseAddress", base},
          {"registers", std::move(registers)}};
}

// Two quantities that move on every tick, and a counter.
json meter(const char* id = "meter") {
  return profile(id, 0,
                 json::array({reg("V", "V", 230.2, 200, 260, 0.5), reg("P", "W", 1000, 0, 5000, 20),
                              reg("E", "kWh", 5000, 0, 0, 0, true, 100)}));
}

struct Slave {
  explicit Slave(CommandHarness& h, int registers = 100) {
    const auto answer = h.call(
        "slave_start",
        {{"config", {{"port", free_loopback_port()}, {"bind_addr", "127.0.0.1"}, {"register_count", registers}}}});
    EXPECT_TRUE(answer.ok) << answer.text;
  }
};

json values(CommandHarness& h) {
  const auto answer = h.call("sim_read_values");
  EXPECT_TRUE(answer.ok) << answer.text;
  return answer.ok ? answer.json() : json();
}

void sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(Simulation, LoadingWritesTheInitialValuesAndStartsNothing) {
  CommandHarness h;
  Slave slave(h);
  ASSERT_EQ(h.call("sim_load_profile", {{"profile", meter()}}).text, "null");
  EXPECT_EQ(values(h), json::parse("[230.2,1000.0,5000.0]"));
  // 230.2 as a float is 0x43663333; the counter 5000 is 0x1388 in its last word.
  EXPECT_EQ(h.call("slave_read_registers", {{"start", 0}, {"count", 8}}).json(),
            json::parse("[17254,13107,17530,0,0,0,0,5000]"));
  sleep_ms(150);
  EXPECT_EQ(values(h), json::parse("[230.2,1000.0,5000.0]")) << "nothing animates a loaded profile";
}

TEST(Simulation, StateTableOfLoadStartStopAndLock) {
  CommandHarness h;
  Slave slave(h);
  const auto lock = [&](int index) {
    return h.call("sim_lock_register", {{"registerIndex", index}, {"locked", true}});
  };

  EXPECT_EQ(lock(0).text, "No profile loaded");
  ASSERT_TRUE(h.call("sim_load_profile", {{"profile", meter()}}).ok);
  EXPECT_EQ(lock(3).text, "Register index 3 out of range");
  EXPECT_EQ(lock(2).text, "null");

  ASSERT_EQ(h.call("sim_start", {{"profile", meter()}, {"intervalMs", 10}}).text, "null");
  EXPECT_EQ(lock(0).text, "No profile loaded") << "locks are refused while a simulation runs";
  sleep_ms(100);
  const auto moving = values(h);
  EXPECT_NE(moving[1], 1000.0);

  EXPECT_EQ(h.call("sim_stop").text, "null");
  sleep_ms(60);  // the stopped simulation may still finish the tick it waited for
  const auto last = values(h);
  sleep_ms(100);
  EXPECT_EQ(values(h), last) << "the last simulated values stay readable";
  EXPECT_EQ(lock(0).text, "No profile loaded") << "until the next load";
  EXPECT_EQ(h.call("sim_stop").text, "null");
}

TEST(Simulation, LocksSetBeforePlayReachTheSimulation) {
  CommandHarness h;
  Slave slave(h);
  ASSERT_TRUE(h.call("sim_load_profile", {{"profile", meter()}}).ok);
  ASSERT_EQ(h.call("sim_lock_register", {{"registerIndex", 1}, {"locked", true}}).text, "null");
  // The page starts the same device from its own template, which carries no lock flags.
  ASSERT_TRUE(h.call("sim_start", {{"profile", meter()}, {"intervalMs", 10}}).ok);
  sleep_ms(150);
  auto v = values(h);
  EXPECT_EQ(v[1], 1000.0) << "the locked power keeps its value";
  EXPECT_NE(v[0], 230.2) << "the unlocked voltage moves";
  EXPECT_GT(v[2].get<double>(), 5000.0) << "the counter counts";
  h.call("sim_stop");

  // Another device does not inherit the first one's locks.
  ASSERT_TRUE(h.call("sim_load_profile", {{"profile", meter("meter")}}).ok);
  ASSERT_EQ(h.call("sim_lock_register", {{"registerIndex", 1}, {"locked", true}}).text, "null");
  ASSERT_TRUE(h.call("sim_start", {{"profile", meter("other")}, {"intervalMs", 10}}).ok);
  sleep_ms(150);
  EXPECT_NE(values(h)[1], 1000.0);
  h.call("sim_stop");
}

// Play, Pause, Play: the page still shows the register as locked after the first run, so the lock of
// the loaded copy holds in every run of the device until the next load.
TEST(Simulation, LocksOfTheLoadHoldThroughPauseAndPlay) {
  CommandHarness h;
  Slave slave(h);
  ASSERT_TRUE(h.call("sim_load_profile", {{"profile", meter()}}).ok);
  ASSERT_EQ(h.call("sim_lock_register", {{"registerIndex", 1}, {"locked", true}}).text, "null");
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(h.call("sim_start", {{"profile", meter()}, {"intervalMs", 10}}).text, "null");
    sleep_ms(120);
    const auto v = values(h);
    EXPECT_EQ(v[1], 1000.0) << "the locked power keeps its value";
    EXPECT_NE(v[0], 230.2) << "the unlocked voltage moves";
    ASSERT_EQ(h.call("sim_stop").text, "null");
    sleep_ms(30);
  }
  // Locks themselves are still refused while nothing is loaded.
  EXPECT_EQ(h.call("sim_lock_register", {{"registerIndex", 1}, {"locked", false}}).text, "No profile loaded");

  // The next load brings its own lock table: the old lock is gone.
  ASSERT_TRUE(h.call("sim_load_profile", {{"profile", meter()}}).ok);
  ASSERT_TRUE(h.call("sim_start", {{"profile", meter()}, {"intervalMs", 10}}).ok);
  sleep_ms(120);
  EXPECT_NE(values(h)[1], 1000.0);
  h.call("sim_stop");
}

// A profile that locks a register itself keeps it locked, with or without a loaded copy of the device
// (whose flags would otherwise overwrite it).
TEST(Simulation, ALockInTheStartedProfileHolds) {
  CommandHarness h;
  Slave slave(h);
  auto locked_power = meter();
  locked_power["registers"][1]["locked"] = true;
  struct Case {
    const char* name;
    bool load_first;
  };
  for (const Case c : {Case{"without a loaded copy", false}, Case{"over a loaded copy without locks", true}}) {
    SCOPED_TRACE(c.name);
    if (c.load_first) {
      ASSERT_TRUE(h.call("sim_load_profile", {{"profile", meter()}}).ok);
    }
    ASSERT_EQ(h.call("sim_start", {{"profile", locked_power}, {"intervalMs", 10}}).text, "null");
    sleep_ms(120);
    const auto v = values(h);
    EXPECT_EQ(v[1], 1000.0);
    EXPECT_NE(v[0], 230.2);
    h.call("sim_stop");
    sleep_ms(30);
  }
}

TEST(Simulation, RefusesWhatTheSimulatorCannotRun) {
  CommandHarness h;
  Slave slave(h);
  EXPECT_EQ(h.call("sim_start", {{"profile", meter()}, {"intervalMs", 0}}).text,
            "Invalid tick period 0 ms: it must be at least 1 ms");
  const auto inverted = profile("x", 0, json::array({reg("F", "Hz", 50, 60, 40, 0.1)}));
  EXPECT_EQ(h.call("sim_start", {{"profile", inverted}, {"intervalMs", 1000}}).text,
            "Register 0 (F): min 60.0 is greater than max 40.0");
  // A counter has no range, so its min and max are not compared.
  const auto counter = profile("c", 0, json::array({reg("E", "kWh", 1, 9, 1, 0, true, 1)}));
  EXPECT_EQ(h.call("sim_start", {{"profile", counter}, {"intervalMs", 1000}}).text, "null");
  h.call("sim_stop");
}

TEST(Simulation, NeedsARunningSlaveButOutlivesIt) {
  CommandHarness h;
  EXPECT_EQ(h.call("sim_start", {{"profile", meter()}, {"intervalMs", 10}}).text, "Slave not running");
  EXPECT_EQ(h.call("sim_load_profile", {{"profile", meter()}}).text, "Slave not running");
  // The slave is looked at first: a profile the simulator could not run gets the same answer.
  EXPECT_EQ(h.call("sim_start", {{"profile", meter()}, {"intervalMs", 0}}).text, "Slave not running");
  const auto inverted = profile("x", 0, json::array({reg("F", "Hz", 50, 60, 40, 0.1)}));
  EXPECT_EQ(h.call("sim_start", {{"profile", inverted}, {"intervalMs", 1000}}).text, "Slave not running");

  Slave slave(h);
  ASSERT_TRUE(h.call("sim_start", {{"profile", meter()}, {"intervalMs", 10}}).ok);
  ASSERT_EQ(h.call("slave_stop").text, "null");
  sleep_ms(60);
  const auto before = values(h);
  sleep_ms(100);
  EXPECT_NE(values(h), before) << "stopping the slave leaves the simulation running";

  // A load without a slave still stops the running simulation before it fails.
  EXPECT_EQ(h.call("sim_load_profile", {{"profile", meter()}}).text, "Slave not running");
  sleep_ms(60);
  const auto stopped = values(h);
  sleep_ms(100);
  EXPECT_EQ(values(h), stopped);
}

TEST(Simulation, AStartReplacesTheRunningSimulation) {
  CommandHarness h;
  Slave slave(h, 8);
  const auto counter = [](const char* id, double rate) {
    return profile(id, 0, json::array({reg("E", "kWh", 0, 0, 0, 0, true, rate)}));
  };
  ASSERT_TRUE(h.call("sim_start", {{"profile", counter("a", 1)}, {"intervalMs", 10}}).ok);
  ASSERT_TRUE(h.call("sim_start", {{"profile", counter("b", 1000000)}, {"intervalMs", 10}}).ok);
  sleep_ms(150);
  // Only the second simulation keeps counting; the first ended after its next tick.
  auto words = h.call("slave_read_registers", {{"start", 0}, {"count", 4}}).json();
  const auto bank_value = (words[2].get<std::uint64_t>() << 16) | words[3].get<std::uint64_t>();
  EXPECT_GT(bank_value, 1000000u);
  EXPECT_GT(values(h)[0].get<double>(), 1000000.0);
  h.call("sim_stop");
  sleep_ms(60);
  const auto last = values(h);
  sleep_ms(100);
  EXPECT_EQ(values(h), last) << "sim_stop stops the second simulation";
}

}  // namespace
