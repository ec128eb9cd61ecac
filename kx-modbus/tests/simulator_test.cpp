#include <kx_modbus/simulator.hpp>

#include <gtest/gtest.h>
#include <bit>
#include <boost/asio/io_context.hpp>
#include <cmath>
#include <limits>
#include <thread>

using namespace kx::modbus;

namespace {

SimRegisterDef def(std::string unit, double initial, double min, double max, double drift, bool counter = false,
                   double rate = 0.0, bool locked = false) {
  return SimRegisterDef{"q", std::move(unit), "", initial, min, max, drift, counter, rate, locked};
}

SimDeviceProfile profile(std::uint16_t base, std::vector<SimRegisterDef> defs) {
  return SimDeviceProfile{"dev", "maker", "model", "", base, std::move(defs)};
}

std::vector<std::uint16_t> words(const RegisterBank& bank) {
  auto guard = bank.lock();
  return {guard.words().begin(), guard.words().end()};
}

// Runs `f` on a thread that has made no draw yet, so its noise starts at 0xDEADBEEF.
template <class F>
void on_fresh_thread(F f) {
  std::thread t(f);
  t.join();
}

// How many ticks a counter with rate 1000 has seen: each adds 950 to 1050.
int ticks_of(double counter) {
  return static_cast<int>(std::lround(counter / 1000.0));
}

}  // namespace

TEST(SimulatorLayout, WritesFloatsAndCountersWhereTheBankHasRoom) {
  constexpr std::uint16_t F = 0xFFFF;
  struct Case {
    const char* what;
    std::size_t bank_size;
    std::uint16_t base;
    std::vector<SimRegisterDef> defs;
    std::vector<std::pair<std::size_t, std::uint16_t>> expected;  // index → word; all others stay 0
  };
  const Case cases[] = {
      {"float 230.2 at 2999", 3010, 2999, {def("V", 230.2, 0, 300, 0)}, {{2999, 0x4366}, {3000, 0x3333}}},
      {"counter keeps the integer part",
       8,
       0,
       {def("kWh", 1234567.9, 0, 0, 0, true)},
       {{0, 0}, {1, 0}, {2, 0x0012}, {3, 0xD687}}},
      {"negative counter is zero", 4, 0, {def("kWh", -5, 0, 0, 0, true)}, {}},
      {"NaN counter is zero", 4, 0, {def("kWh", std::nan(""), 0, 0, 0, true)}, {}},
      {"counter at 2^64 saturates",
       4,
       0,
       {def("kWh", 18446744073709551616.0, 0, 0, 0, true)},
       {{0, F}, {1, F}, {2, F}, {3, F}}},
      {"float fills the end, the counter after it is dropped",
       10,
       8,
       {def("V", 1.0, 0, 2, 0), def("kWh", 7, 0, 0, 0, true)},
       {{8, 0x3F80}, {9, 0x0000}}},
      {"a float straddling the end writes its high word", 10, 9, {def("V", 1.0, 0, 2, 0)}, {{9, 0x3F80}}},
      {"base at the end writes nothing", 10, 10, {def("V", 1.0, 0, 2, 0)}, {}},
      {"huge float becomes infinity", 2, 0, {def("", 1e39, 0, 2e39, 0)}, {{0, 0x7F80}, {1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegisterBank bank(c.bank_size);
    simulator_apply_registers(simulator_new(profile(c.base, c.defs)), bank);
    std::vector<std::uint16_t> expected(c.bank_size, 0);
    for (auto [index, word] : c.expected) expected[index] = word;
    EXPECT_EQ(words(bank), expected);
  }
}

TEST(SimulatorStep, FirstStepOnAFreshThreadMatchesTheWorkedNumbers) {
  on_fresh_thread([] {
    ASSERT_EQ(detail::noise_state(), 0xDEADBEEFU);
    auto sim = simulator_new(profile(0, {}));
    simulator_step(sim);
    EXPECT_EQ(detail::noise_state(), 0x477D20B7U);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(sim.phase), 0x3BD64C04U);
    EXPECT_DOUBLE_EQ(0x477D20B7U / 4294967295.0, 0.27925304865447176);
    detail::draw_noise();
    EXPECT_EQ(detail::noise_state(), 0x8E1D9142U);
  });
}

TEST(SimulatorStep, LockedDefinitionsKeepTheirValueAndDrawNothing) {
  std::vector<double> with_lock, without_lock;
  on_fresh_thread([&] {
    auto sim = simulator_new(profile(0, {def("A", 10, 0, 100, 1, false, 0, /*locked=*/true), def("W", 50, 0, 100, 2)}));
    for (int i = 0; i < 20; ++i) simulator_step(sim);
    EXPECT_EQ(sim.values[0], 10.0);
    with_lock.push_back(sim.values[1]);
  });
  on_fresh_thread([&] {
    auto sim = simulator_new(profile(0, {def("W", 50, 0, 100, 2)}));
    for (int i = 0; i < 20; ++i) simulator_step(sim);
    without_lock.push_back(sim.values[0]);
  });
  EXPECT_EQ(with_lock, without_lock) << "a locked definition must not consume a draw";

  // A locked definition is still written, every time, with its unchanged value.
  RegisterBank bank(4);
  auto sim = simulator_new(profile(0, {def("A", 1.0, 0, 100, 1, false, 0, true)}));
  simulator_step(sim);
  simulator_apply_registers(sim, bank);
  EXPECT_EQ(words(bank), (std::vector<std::uint16_t>{0x3F80, 0, 0, 0}));
}

TEST(SimulatorStep, ValuesMoveByUnitRulesAndStayInRange) {
  on_fresh_thread([] {
    auto sim = simulator_new(profile(0, {
                                            def("Hz", 50, 0, 100, 0),            // no drift, no load term: constant
                                            def("mV", 500, 0, 100, 0),           // starts outside: clamped on step 1
                                            def("V", 230, 0, 1000, 0),           // voltage sags by -0.075 sin(phase)
                                            def("A", 100, 0, 1000, 0),           // current follows 1.5 % load curve
                                            def("kWh", 0, 0, 0, 0, true, 1000),  // counter grows by 950..1050
                                            def("W", 5, 0, 10, 5),               // big steps, clamped into [0, 10]
                                        }));
    for (int tick = 1; tick <= 900; ++tick) {
      simulator_step(sim);
      ASSERT_EQ(sim.values[0], 50.0);
      ASSERT_EQ(sim.values[1], 100.0);
      ASSERT_NEAR(sim.values[2], 230.0, 0.075 * tick + 1e-9);
      ASSERT_GE(sim.values[5], 0.0);
      ASSERT_LE(sim.values[5], 10.0);
      ASSERT_GE(sim.values[4], 950.0 * tick);
      ASSERT_LE(sim.values[4], 1050.0 * tick);
      ASSERT_GE(sim.phase, 0.0F);
      ASSERT_LT(sim.phase, 6.2831855F);
    }
    EXPECT_NE(sim.values[2], 230.0) << "the voltage term moves a voltage";
    EXPECT_NE(sim.values[3], 100.0) << "the load term moves a current";
  });
}

TEST(SimulationTask, StopBeforeTheFirstRunMakesNoStep) {
  boost::asio::io_context ctx;
  RegisterBank bank(4);
  auto running =
      simulator_start(ctx.get_executor(), simulator_new(profile(0, {def("kWh", 5, 0, 0, 0, true, 1000)})), bank, 100);
  // The registers are written at start, before the task has run.
  EXPECT_EQ(words(bank), (std::vector<std::uint16_t>{0, 0, 0, 5}));
  simulator_stop(running.running);
  ctx.run();  // returns once the task has ended
  EXPECT_EQ(running.values->copy(), std::vector<double>{5.0});
  EXPECT_EQ(words(bank), (std::vector<std::uint16_t>{0, 0, 0, 5}));
}

TEST(SimulationTask, StopDuringTheWaitLetsThatTickRunOnceMore) {
  boost::asio::io_context ctx;
  RegisterBank bank(4);
  auto running =
      simulator_start(ctx.get_executor(), simulator_new(profile(0, {def("kWh", 0, 0, 0, 0, true, 1000)})), bank, 300);
  ctx.run_for(std::chrono::milliseconds(100));  // the first tick is due at once
  ASSERT_EQ(ticks_of(running.values->copy()[0]), 1);

  simulator_stop(running.running);  // the task now waits for tick 2
  ctx.run_for(std::chrono::seconds(5));
  EXPECT_TRUE(ctx.stopped()) << "the task ends after that tick";
  const double last = running.values->copy()[0];
  EXPECT_EQ(ticks_of(last), 2);
  auto w = words(bank);
  EXPECT_EQ((std::uint64_t{w[2]} << 16) | w[3], static_cast<std::uint64_t>(last)) << "bank and snapshot agree";
}

TEST(SimulationTask, MissedTicksAreCaughtUpInABurst) {
  boost::asio::io_context ctx;
  RegisterBank bank(4);
  auto running =
      simulator_start(ctx.get_executor(), simulator_new(profile(0, {def("kWh", 0, 0, 0, 0, true, 1000)})), bank, 100);
  ctx.run_for(std::chrono::milliseconds(20));
  ASSERT_EQ(ticks_of(running.values->copy()[0]), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(550));  // ticks due at 100 … 500 are missed
  ctx.run_for(std::chrono::milliseconds(20));
  EXPECT_GE(ticks_of(running.values->copy()[0]), 6) << "missed ticks follow at once, not one per period";
  simulator_stop(running.running);
  ctx.run_for(std::chrono::seconds(2));
  EXPECT_TRUE(ctx.stopped());
}

namespace {

// The device simulator worked out a second time, straight from its written rules and apart from its code: the
// xorshift noise, the phase with its jitter, the load factor, the three unit classes, counters, locks, the clamp,
// and the register layout. Every rounding to single precision stands where the rules put it.
class ReferenceSimulator {
 public:
  explicit ReferenceSimulator(const SimDeviceProfile& p) : profile_{p.base_address, p.registers} {
    for (const auto& d : p.registers) values_.push_back(d.initial);
  }

  void step() {
    const double e = draw();
    const float jitter = static_cast<float>(e * 0.002 + (-0.001));
    const float p = phase_ + std::bit_cast<float>(0x3BE4C389U);
    phase_ = std::fmod(jitter + p, std::bit_cast<float>(0x40C90FDBU));
    if (profile_.registers.empty()) return;
    const float h = (std::sin(phase_) * 0.15F + 1.0F) + (-1.0F);
    const float v = -0.5F * h;
    for (std::size_t i = 0; i < values_.size(); ++i) {
      const auto& d = profile_.registers[i];
      if (d.locked) continue;
      const double n = draw();
      if (d.is_counter) {
        values_[i] = ((((n - 0.5) * d.counter_rate) * 0.1) + d.counter_rate) + values_[i];
        continue;
      }
      float load = 0.0F;
      if (d.unit == "A" || d.unit == "W" || d.unit == "VA" || d.unit == "var") {
        load = (std::fabs(static_cast<float>(d.initial)) * h) * 0.1F;
      } else if (d.unit == "V" || d.unit == "kV") {
        load = v;
      }
      const double t = ((d.drift + d.drift) * n - d.drift) + values_[i];
      const double r = static_cast<double>(load) + t;
      values_[i] = r < d.min ? d.min : r > d.max ? d.max : r;
    }
  }

  // The bank as the layout leaves it: `base` then each definition's 4 or 2 words; nothing past `size`.
  std::vector<std::uint16_t> bank(std::size_t size) const {
    std::vector<std::uint16_t> out(size, 0);
    std::size_t at = profile_.baseAddress();
    const auto put = [&](std::uint16_t word) {
      if (at < size) out[at] = word;
      ++at;
    };
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (profile_.registers[i].is_counter) {
        const double x = values_[i];
        const std::uint64_t n = !(x > 0) ? 0 : x >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(x);
        put(static_cast<std::uint16_t>(n >> 48));
        put(static_cast<std::uint16_t>(n >> 32));
        put(static_cast<std::uint16_t>(n >> 16));
        put(static_cast<std::uint16_t>(n));
      } else {
        const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(values_[i]));
        put(static_cast<std::uint16_t>(bits >> 16));
        put(static_cast<std::uint16_t>(bits));
      }
    }
    return out;
  }

  const std::vector<double>& values() const { return values_; }

 private:
  double draw() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_ / 4294967295.0;
  }

  struct Profile {
    std::uint16_t base;
    std::vector<SimRegisterDef> registers;
    std::uint16_t baseAddress() const { return base; }
  };
  Profile profile_;
  std::uint32_t x_ = 0xDEADBEEF;
  float phase_ = 0.0F;
  std::vector<double> values_;
};

}  // namespace

// One profile with every unit class, a counter, a locked and an out-of-range definition: after each of the first
// 20 ticks the bank holds exactly the words worked out from the rules, and the simulated values (shown by
// "sim_read_values") are the same doubles to the last bit.
TEST(SimulatorReference, TwentyTicksMatchTheRulesWordForWord) {
  const auto device = profile(3, {
                                     def("A", 100, 0, 200, 0.5),
                                     def("W", -2000, -3000, 0, 0),
                                     def("VA", 500, 0, 1000, 1),
                                     def("var", 300, 0, 600, 0),
                                     def("V", 230.2, 200, 260, 0),
                                     def("kV", 11, 10, 12, 0.01),
                                     def("mV", 5, 0, 10, 0),
                                     def("Hz", 50, 49.5, 50.5, 0.02),
                                     def("", 7, 0, 10, 0.3),
                                     def("kWh", 1234567.9, 0, 0, 0, true, 10),
                                     def("A", 42, 0, 100, 5, false, 0, /*locked=*/true),
                                     def("V", 300, 200, 260, 0),  // starts above its range
                                     def("W", -50, 0, 100, 2),    // starts below its range
                                     // Steps as large as the value itself: the order of the step's operations
                                     // shows in the value's last bits.
                                     def("%", 0, -1, 1, 0.3),
                                     def("Pa", 0.001, -0.01, 0.01, 0.007),
                                 });
  constexpr std::size_t bank_size = 3 + 14 * 2 + 4 + 3;
  on_fresh_thread([&] {
    auto sim = simulator_new(device);
    ReferenceSimulator reference(device);
    RegisterBank bank(bank_size);
    simulator_apply_registers(sim, bank);
    EXPECT_EQ(words(bank), reference.bank(bank_size)) << "before the first tick";
    for (int tick = 1; tick <= 20; ++tick) {
      SCOPED_TRACE("tick " + std::to_string(tick));
      simulator_step(sim);
      simulator_apply_registers(sim, bank);
      reference.step();
      EXPECT_EQ(words(bank), reference.bank(bank_size));
      ASSERT_EQ(sim.values.size(), reference.values().size());
      for (std::size_t i = 0; i < sim.values.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(sim.values[i]), std::bit_cast<std::uint64_t>(reference.values()[i]))
            << "definition " << i << ": " << sim.values[i] << " against " << reference.values()[i];
      }
    }
    // The classes did move as they should: the locked one not at all, the out-of-range ones into range.
    EXPECT_EQ(sim.values[10], 42.0);
    EXPECT_LE(sim.values[11], 260.0);
    EXPECT_GE(sim.values[12], 0.0);
    EXPECT_EQ(sim.values[6], 5.0);
  });
}
