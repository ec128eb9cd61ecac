/*
 * Serves the simulation commands against the slave slot shared with the slave commands. A load
 * seeds the register bank and a value snapshot from a profile and keeps that profile as the lock
 * table. A start runs a simulator on a worker executor over that bank. A stop ends it, and a read
 * copies the current values. Each command takes the slot's async mutex before reading or writing
 * its fields. Load and start answer "Slave not running" until the slave has a register bank.
 */
#include <kx_modbus/json_read.hpp>
#include <kx_modbus/json_write.hpp>
#include <kx_modbus/simulator.hpp>

#include <boost/asio/use_awaitable.hpp>
#include <cmath>

#include "commands.hpp"
#include "runtime.hpp"
#include "state.hpp"

namespace quorvane::commands {

namespace net = boost::asio;
using async::Expected;
using async::unexpected;
using kx::modbus::SimDeviceProfile;

namespace {

constexpr std::string_view SLAVE_NOT_RUNNING = "Slave not running";
constexpr std::string_view NO_PROFILE_LOADED = "No profile loaded";

// Formats through the same JSON number writer the replies use, so a message shows a number as the
// page receives it.
std::string number_text(double value) {
  std::string text;
  kx::modbus::append_json_number(text, value);
  return text;
}

// What the simulator needs and the reader cannot see: a tick period above zero (an interval timer
// has no meaning otherwise) and, for every value that is not a counter, a range to clamp into.
std::optional<std::string> check_simulation(const SimDeviceProfile& profile, std::uint64_t interval_ms) {
  if (interval_ms == 0) return "Invalid tick period 0 ms: it must be at least 1 ms";
  for (std::size_t i = 0; i < profile.registers.size(); ++i) {
    const auto& def = profile.registers[i];
    // Counters need no range; min equal to max passes and pins the value.
    if (!def.is_counter && def.min > def.max) {
      return "Register " + std::to_string(i) + " (" + def.name + "): min " + number_text(def.min) +
             " is greater than max " + number_text(def.max);
    }
  }
  return std::nullopt;
}

// Locks set on the loaded copy of this same device hold in every simulation of it started after the
// load (Play, Pause, Play), as the page keeps showing them; a lock the started profile sets itself stays.
void carry_locks(SimDeviceProfile& profile, const std::shared_ptr<LoadedProfile>& loaded) {
  // With no profile loaded yet, the started profile keeps only its own locks.
  if (!loaded) return;
  std::lock_guard lock(loaded->mutex);
  // A loaded copy of another device lends no locks.
  if (loaded->profile.id != profile.id) return;
  // Only registers present in both lists are merged: with 10 started and 8 loaded, registers 0..7
  // take the OR of both flags and 8..9 keep their own.
  const auto n = std::min(profile.registers.size(), loaded->profile.registers.size());
  for (std::size_t i = 0; i < n; ++i) profile.registers[i].locked |= loaded->profile.registers[i].locked;
}

}  // namespace

net::awaitable<CommandResult> sim_start(nlohmann::json args, AppHandle, std::shared_ptr<AppState> state) {
  auto profile = read_arg(args, "sim_start", "profile", kx::modbus::read_sim_device_profile);
  if (!profile) co_return unexpected(std::move(profile.error()));
  auto interval_ms = read_arg(args, "sim_start", "intervalMs", kx::modbus::read_u64);
  if (!interval_ms) co_return unexpected(std::move(interval_ms.error()));

  auto& slot = *state->slave_slot;
  // The simulation's ticks run on a worker loop: this command's loop serves commands.
  const auto executor = runtime().executor();
  kx::modbus::RunningSimulation started;
  {
    // Validation, lock merging and the start happen under the slot, so a slave stopped meanwhile
    // cannot lose its bank mid-start.
    auto guard = co_await slot.mutex.lock();
    if (!slot.value.register_bank) co_return unexpected(std::string(SLAVE_NOT_RUNNING));
    if (auto invalid = check_simulation(*profile, *interval_ms)) co_return unexpected(std::move(*invalid));
    carry_locks(*profile, slot.value.sim_lock_table);
    started = kx::modbus::simulator_start(executor, kx::modbus::simulator_new(std::move(*profile)),
                                          *slot.value.register_bank, *interval_ms);
  }
  {
    // The slot is released between the two sections, so another command may run in between;
    // whatever simulation is running at this point is the one stopped here, after the new one has
    // started.
    auto guard = co_await slot.mutex.lock();
    kx::modbus::simulator_stop(slot.value.sim_running);
    slot.value.sim_running = std::move(started.running);
    slot.value.sim_values = std::move(started.values);
    // From here sim_lock_register answers "No profile loaded" until the next load, while
    // sim_lock_table still holds the loaded copy for later starts.
    slot.value.sim_profile.reset();
  }
  co_return null_result();
}

net::awaitable<CommandResult> sim_stop(nlohmann::json, AppHandle, std::shared_ptr<AppState> state) {
  auto& slot = *state->slave_slot;
  auto guard = co_await slot.mutex.lock();
  // Leaves the field null, so a second stop passes null. sim_values stays, so reads still answer
  // after a stop.
  kx::modbus::simulator_stop(std::exchange(slot.value.sim_running, nullptr));
  co_return null_result();
}

net::awaitable<CommandResult> sim_read_values(nlohmann::json, AppHandle, std::shared_ptr<AppState> state) {
  auto& slot = *state->slave_slot;
  std::vector<double> values;
  {
    auto guard = co_await slot.mutex.lock();
    if (!slot.value.sim_values) co_return unexpected(std::string(NO_PROFILE_LOADED));
    // The values are copied under the slot and the JSON is built after it is released.
    values = slot.value.sim_values->copy();
  }
  std::string json = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) json += ',';
    kx::modbus::append_json_number(json, values[i]);  // a value that is not finite is written null
  }
  json += ']';
  co_return json;
}

net::awaitable<CommandResult> sim_lock_register(nlohmann::json args, AppHandle,
                                                std::shared_ptr<AppState> state) {
  auto index = read_arg(args, "sim_lock_register", "registerIndex", kx::modbus::read_u64);
  if (!index) co_return unexpected(std::move(index.error()));
  auto locked = read_arg(args, "sim_lock_register", "locked", kx::modbus::read_bool);
  if (!locked) co_return unexpected(std::move(locked.error()));

  auto& slot = *state->slave_slot;
  auto guard = co_await slot.mutex.lock();
  // Locks are set on the loaded copy, so a start clears the way for this command only through
  // another load.
  if (!slot.value.sim_profile) co_return unexpected(std::string(NO_PROFILE_LOADED));
  auto& loaded = *slot.value.sim_profile;
  // The same inner mutex guards carry_locks, which may read this table while a start runs.
  std::lock_guard lock(loaded.mutex);
  if (*index >= loaded.profile.registers.size()) {
    co_return unexpected("Register index " + std::to_string(*index) + " out of range");
  }
  loaded.profile.registers[*index].locked = *locked;
  co_return null_result();
}

net::awaitable<CommandResult> sim_load_profile(nlohmann::json args, AppHandle, std::shared_ptr<AppState> state) {
  auto profile = read_arg(args, "sim_load_profile", "profile", kx::modbus::read_sim_device_profile);
  if (!profile) co_return unexpected(std::move(profile.error()));

  auto& slot = *state->slave_slot;
  auto guard = co_await slot.mutex.lock();
  // The running simulation stops even when the load then fails.
  kx::modbus::simulator_stop(std::exchange(slot.value.sim_running, nullptr));
  // Checked after the stop, so a failed load still leaves no simulation running.
  if (!slot.value.register_bank) co_return unexpected(std::string(SLAVE_NOT_RUNNING));
  // Passed without moving, because the profile is moved into the lock table below.
  const auto sim = kx::modbus::simulator_new(*profile);
  kx::modbus::simulator_apply_registers(sim, *slot.value.register_bank);
  // Readable before any start, holding the values the profile just applied to the bank.
  slot.value.sim_values = std::make_shared<kx::modbus::ValueSnapshot>(sim.values);
  slot.value.sim_profile = std::make_shared<LoadedProfile>(std::move(*profile));
  // The lock table and the loaded profile are one object, so locks set now carry into every later
  // start.
  slot.value.sim_lock_table = slot.value.sim_profile;
  co_return null_result();
}

}  // namespace quorvane::commands
