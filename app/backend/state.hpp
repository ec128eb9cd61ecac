#pragma once

#include <kx_modbus/config.hpp>
#include <kx_modbus/records.hpp>
#include <kx_modbus/register_bank.hpp>
#include <kx_modbus/simulator.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <quorvane/async/async_mutex.hpp>
#include <quorvane/async/unbounded_channel.hpp>
#include <quorvane/async/watch_signal.hpp>

namespace kx::modbus {
class ModbusClient;
}

namespace quorvane {

/// A value behind an asynchronous mutex: touch `value` only while holding a guard of `mutex`, and
/// never across network input and output or a timer wait.
template <class T>
struct AsyncSlot {
  quorvane::async::AsyncMutex mutex;
  T value{};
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
};

/// The state that every command shares. One instance per process; its handles never change after
/// construction, only what is behind them. Thread-safe as described per field.
struct AppState {
  AppState();
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  /// The master connection; empty when not connected.
  const std::shared_ptr<AsyncSlot<std::optional<kx::modbus::ModbusClient>>> client_slot;
  /// Raised by "disconnect", cleared by "connect"; plain atomic loads and stores.
  const std::shared_ptr<std::atomic<bool>> disconnect_requested;
  /// The slave server and the simulation.
  const std::shared_ptr<AsyncSlot<SlaveState>> slave_slot;
};

}  // namespace quorvane
