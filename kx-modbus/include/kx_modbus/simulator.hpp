#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kx_modbus/config.hpp"
#include "kx_modbus/register_bank.hpp"

namespace kx::modbus {

/// A simulated device: the profile, one current value per register definition and the phase of
/// the load curve. Not thread-safe: a running simulation's task owns it alone.
struct Simulator {
  SimDeviceProfile profile;
  std::vector<double> values;
  float phase = 0.0F;
};

/// The simulated values as of the last tick, one per register definition. Thread-safe through
/// `copy` and `replace`, each of which holds the mutex for one copy.
class ValueSnapshot {
 public:
  explicit ValueSnapshot(std::vector<double> values) : values_(std::move(values)) {}
  std::vector<double> copy() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  void replace(const std::vector<double>& values) {
    std::lock_guard lock(mutex_);
    values_.assign(values.begin(), values.end());
  }

 private:
  mutable std::mutex mutex_;
  std::vector<double> values_;
};

/// What a started simulation leaves to its owner: the run flag (false asks the tick task to end)
/// and the snapshot that the task refreshes after every tick.
struct RunningSimulation {
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<ValueSnapshot> values;
};

/// A simulator holding every definition's `initial` value, with phase 0.
Simulator simulator_new(SimDeviceProfile profile);

/// Advances every value by one tick: load-curve phase, noise steps, counters, clamping.
/// Draws from the calling thread's noise generator.
void simulator_step(Simulator& sim);

/// Writes every value into `bank` in the device's layout, under one lock: a counter as an unsigned
/// 64-bit integer in four words (most significant first), anything else as a float in two words
/// (high first). Words at or past the end of the bank are dropped.
void simulator_apply_registers(const Simulator& sim, const RegisterBank& bank);

/// Writes the registers once, then runs the simulator on `executor`, one step every `interval_ms`
/// (first step at once; missed ticks are caught up in a burst). The task keeps its own handle of
/// `bank` and ends after the first tick that follows a stop.
RunningSimulation simulator_start(const boost::asio::any_io_executor& executor, Simulator sim, RegisterBank bank,
                                  std::uint64_t interval_ms);

/// Asks the simulation to end; does not wait for it.
void simulator_stop(const std::shared_ptr<std::atomic<bool>>& running) noexcept;

namespace detail {
/// The calling thread's noise generator state: 0xDEADBEEF before its first draw.
std::uint32_t& noise_state() noexcept;
/// One draw: xorshift32 (13, 17, 5) of the thread's state, scaled to (0, 1].
double draw_noise() noexcept;
}  // namespace detail

}  // namespace kx::modbus
