#include <kx_modbus/codec.hpp>
#include <kx_modbus/simulator.hpp>

#include <algorithm>
#include <bit>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cmath>
#include <string_view>

namespace kx::modbus {

namespace net = boost::asio;

namespace {

// The single-precision 2π (bits 0x40C90FDB) and the nominal phase step 2π/900 (bits 0x3BE4C389),
// so the load curve repeats every 900 ticks.
constexpr float TWO_PI = std::bit_cast<float>(0x40C90FDBU);
constexpr float PHASE_STEP = std::bit_cast<float>(0x3BE4C389U);

// Quantities that follow the load curve in proportion to their size, and those that sag with it.
bool follows_load(std::string_view unit) {
  return unit == "A" || unit == "W" || unit == "VA" || unit == "var";
}
bool sags_with_load(std::string_view unit) {
  return unit == "V" || unit == "kV";
}

// Truncates toward zero and saturates: negative or NaN gives 0, 2^64 or more the largest value.
std::uint64_t to_counter_word(double value) noexcept {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(value);
}

net::awaitable<void> simulation_task(Simulator sim, RegisterBank bank, std::shared_ptr<std::atomic<bool>> running,
                                     std::shared_ptr<ValueSnapshot> snapshot, std::chrono::nanoseconds period) {
  // An interval timer: the first tick is due at once, and each later one a period after the one
  // before it, however late it ran, so missed ticks follow back to back until the schedule is met.
  net::steady_timer timer(co_await net::this_coro::executor);
  auto due = std::chrono::steady_clock::now();
  while (running->load()) {
    timer.expires_at(due);
    co_await timer.async_wait(net::as_tuple(net::use_awaitable));
    due += period;
    simulator_step(sim);
    simulator_apply_registers(sim, bank);
    snapshot->replace(sim.values);
  }
}

}  // namespace

namespace detail {

std::uint32_t& noise_state() noexcept {
  thread_local std::uint32_t state = 0xDEADBEEF;
  return state;
}

double draw_noise() noexcept {
  auto& x = noise_state();
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return static_cast<double>(x) / 4294967295.0;
}

}  // namespace detail

Simulator simulator_new(SimDeviceProfile profile) {
  Simulator sim{std::move(profile), {}, 0.0F};
  sim.values.reserve(sim.profile.registers.size());
  for (const auto& def : sim.profile.registers) sim.values.push_back(def.initial);
  return sim;
}

void simulator_step(Simulator& sim) {
  // The operation order below is part of the behaviour: every rounding step is reproduced exactly.
  const double e = detail::draw_noise();
  const auto jitter = static_cast<float>(e * 0.002 + (-0.001));
  const float advanced = sim.phase + PHASE_STEP;
  sim.phase = std::fmod(jitter + advanced, TWO_PI);
  if (sim.profile.registers.empty()) return;

  const float load = (std::sin(sim.phase) * 0.15F + 1.0F) + (-1.0F);
  const float sag = -0.5F * load;

  for (std::size_t i = 0; i < sim.profile.registers.size(); ++i) {
    const auto& def = sim.profile.registers[i];
    if (def.locked) continue;  // no draw either: later definitions see the same noise
    double& value = sim.values[i];
    const double noise = detail::draw_noise();
    if (def.is_counter) {
      value = ((((noise - 0.5) * def.counter_rate) * 0.1) + def.counter_rate) + value;
      continue;
    }
    float load_term = 0.0F;
    if (follows_load(def.unit)) {
      load_term = (std::fabs(round_to_float32(def.initial)) * load) * 0.1F;
    } else if (sags_with_load(def.unit)) {
      load_term = sag;
    }
    const double stepped = ((def.drift + def.drift) * noise - def.drift) + value;
    const double r = static_cast<double>(load_term) + stepped;
    value = r < def.min ? def.min : (r > def.max ? def.max : r);
  }
}

void simulator_apply_registers(const Simulator& sim, const RegisterBank& bank) {
  auto guard = bank.lock();
  const auto words = guard.words();
  std::size_t index = sim.profile.base_address;
  const auto put = [&](std::size_t at, std::uint16_t word) {
    if (at < words.size()) words[at] = word;
  };
  for (std::size_t i = 0; i < sim.profile.registers.size(); ++i) {
    const double value = sim.values[i];
    if (sim.profile.registers[i].is_counter) {
      const auto n = to_counter_word(value);
      for (int k = 0; k < 4; ++k) put(index + k, static_cast<std::uint16_t>(n >> (48 - 16 * k)));
      index += 4;
    } else {
      const auto bits = std::bit_cast<std::uint32_t>(round_to_float32(value));
      put(index, static_cast<std::uint16_t>(bits >> 16));
      put(index + 1, static_cast<std::uint16_t>(bits));
      index += 2;
    }
  }
}

RunningSimulation simulator_start(const net::any_io_executor& executor, Simulator sim, RegisterBank bank,
                                  std::uint64_t interval_ms) {
  RunningSimulation handles{std::make_shared<std::atomic<bool>>(true), std::make_shared<ValueSnapshot>(sim.values)};
  simulator_apply_registers(sim, bank);
  // A zero period would spin; the commands refuse it, and the library keeps to 1 ms at least. The
  // upper bound (about 31 years) keeps the nanosecond arithmetic of the schedule from overflowing.
  constexpr std::uint64_t longest_ms = 1'000'000'000'000;
  const auto period = std::chrono::milliseconds(std::clamp<std::uint64_t>(interval_ms, 1, longest_ms));
  net::co_spawn(executor, simulation_task(std::move(sim), std::move(bank), handles.running, handles.values, period),
                net::detached);
  return handles;
}

void simulator_stop(const std::shared_ptr<std::atomic<bool>>& running) noexcept {
  if (running) running->store(false);
}

}  // namespace kx::modbus
