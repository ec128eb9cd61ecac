#pragma once

#include <kx_modbus/client.hpp>
#include <kx_modbus/config.hpp>
#include <kx_modbus/records.hpp>
#include <kx_modbus/register_bank.hpp>
#include <kx_modbus/simulator.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <quorvane/async/async_mutex.hpp>
#include <quorvane/async/unbounded_channel.hpp>
#include <quorvane/async/watch_signal.hpp>

namespace quorvane {

/// A value behind an asynchronous mutex: touch `value` only while holding a guard of `mutex`, and
/// never across network input and output or a timer wait.
template <class T>
struct AsyncSlot {
  quorvane::async::AsyncMutex mutex;
  T value{};
};

/// The master slot's contents. Every successful "connect" and every "disconnect" starts a new
/// generation; a client taken out for an exchange goes back only while its generation is current, so a
/// slow exchange with an old device can never put that device back in place of a newer one.
/// Every "connect" and every "disconnect" takes the next ticket when it starts; a connect that completes
/// after a newer ticket was taken has been given up, and its client is never stored.
struct MasterSlot {
  std::optional<kx::modbus::ModbusClient> client;
  std::uint64_t generation = 0;
  std::uint64_t tickets = 0;
};

/// The loaded device profile, whose per-register locked flags "sim_lock_register" changes.
/// Thread-safe through its mutex, held for one copy or one update.
struct LoadedProfile {
  explicit LoadedProfile(kx::modbus::SimDeviceProfile p) : profile(std::move(p)) {}
  std::mutex mutex;
  kx::modbus::SimDeviceProfile profile;
};

/// The slave and the simulation. Guarded by `AppState::slave_slot`'s mutex; the inner locks (bank,
/// snapshot, profile) are taken second.
struct SlaveState {
  std::optional<kx::modbus::RegisterBank> register_bank;  // empty: no slave runs
  std::optional<quorvane::async::WatchSender> shutdown_tx;
  std::optional<quorvane::async::Receiver<kx::modbus::SlaveLogEntry>> log_rx;
  std::shared_ptr<std::atomic<bool>> sim_running;
  std::shared_ptr<kx::modbus::ValueSnapshot> sim_values;
  std::shared_ptr<LoadedProfile> sim_profile;
  // The last loaded profile: its locks hold in every later "sim_start" of the same device, also after
  // "sim_start" has emptied `sim_profile`, until the next "sim_load_profile" replaces it.
  std::shared_ptr<LoadedProfile> sim_lock_table;
};

/// The state that every command shares. One instance per process; its handles never change after
/// construction, only what is behind them. Thread-safe as described per field.
struct AppState {
  AppState();
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  /// The master connection; its client is empty when not connected.
  const std::shared_ptr<AsyncSlot<MasterSlot>> client_slot;
  /// Raised by "disconnect", cleared by "connect"; plain atomic loads and stores.
  const std::shared_ptr<std::atomic<bool>> disconnect_requested;
  /// The slave server and the simulation.
  const std::shared_ptr<AsyncSlot<SlaveState>> slave_slot;
};

}  // namespace quorvane
