#include <kx_modbus/json_read.hpp>
#include <kx_modbus/json_write.hpp>
#include <kx_modbus/server.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands.hpp"
#include "forward_events.hpp"
#include "runtime.hpp"
#include "state.hpp"

namespace quorvane::commands {

namespace net = boost::asio;
using async::unexpected;

namespace {

constexpr std::string_view SLAVE_NOT_RUNNING = "Slave not running";

// Emits one "slave-log" event per entry (while a page listens) until every sending end of the slave's log is
// gone: the server's, whose last entry is "Server stopped" once it has closed its connections.
net::awaitable<void> forward_slave_log_task(AppHandle app, std::shared_ptr<AsyncSlot<SlaveState>> slot) {
  std::optional<quorvane::async::Receiver<kx::modbus::SlaveLogEntry>> log_rx;
  {
    auto guard = co_await slot->mutex.lock();
    log_rx = std::exchange(slot->value.log_rx, std::nullopt);
  }
  if (!log_rx) co_return;
  auto forward = forward_as_events(std::move(app), "slave-log", std::move(*log_rx));  // created first: see router.cpp
  co_await std::move(forward);
}

}  // namespace

net::awaitable<CommandResult> slave_start(nlohmann::json args, AppHandle app, std::shared_ptr<AppState> state) {
  auto config = read_arg(args, "slave_start", "config", kx::modbus::read_slave_config);
  if (!config) co_return unexpected(std::move(config.error()));

  // The bind happens before the slot is locked, so the slot is never held during network set-up.
  // The server's listener goes to a worker loop, as its connections do: this command's loop serves commands.
  const auto executor = runtime().executor();
  // Every connection lives on a loop of its own choosing, in turn, for as long as it lasts.
  auto start = kx::modbus::start_slave_server(executor, *config, [] { return runtime().executor(); });  // created first: see router.cpp
  auto started = co_await std::move(start);
  if (!started) co_return unexpected(std::move(started.error()));

  {
    auto guard = co_await state->slave_slot->mutex.lock();
    auto& slave = state->slave_slot->value;
    // The previous values go in this order: bank, shutdown sender (which stops the old server's
    // accept loop), log receiver (which closes the old log if its forwarder never took it).
    slave.register_bank.reset();
    slave.register_bank.emplace(std::move(started->register_bank));
    slave.shutdown_tx.reset();
    slave.shutdown_tx.emplace(std::move(started->shutdown_tx));
    slave.log_rx.reset();
    slave.log_rx.emplace(std::move(started->log_rx));
  }
  // The records become events on the events loop: building them never delays an answer on a connection's loop.
  net::co_spawn(runtime().events_executor(), forward_slave_log_task(app, state->slave_slot), net::detached);
  co_return null_result();
}

net::awaitable<CommandResult> slave_stop(nlohmann::json, AppHandle, std::shared_ptr<AppState> state) {
  std::optional<quorvane::async::WatchSender> shutdown_tx;
  {
    auto guard = co_await state->slave_slot->mutex.lock();
    auto& slave = state->slave_slot->value;
    shutdown_tx = std::exchange(slave.shutdown_tx, std::nullopt);
    slave.register_bank.reset();
    if (auto log_rx = std::exchange(slave.log_rx, std::nullopt)) log_rx->close();
  }
  if (shutdown_tx) {
    shutdown_tx->send(true);  // false only when the server has gone already
    // Answered once the server has closed its listener and every connection it accepted, so that a start on the
    // same port may follow at once. Awaited outside the slot: the register commands need not wait for it.
    co_await shutdown_tx->closed();
  }
  co_return null_result();
}

net::awaitable<CommandResult> slave_read_registers(nlohmann::json args, AppHandle,
                                                   std::shared_ptr<AppState> state) {
  auto start = read_arg(args, "slave_read_registers", "start", kx::modbus::read_u16);
  if (!start) co_return unexpected(std::move(start.error()));
  auto count = read_arg(args, "slave_read_registers", "count", kx::modbus::read_u16);
  if (!count) co_return unexpected(std::move(count.error()));

  std::string json = "[";
  {
    auto guard = co_await state->slave_slot->mutex.lock();
    const auto& bank = state->slave_slot->value.register_bank;
    if (!bank) co_return unexpected(std::string(SLAVE_NOT_RUNNING));
    auto words = bank->lock();
    const std::size_t first = *start;
    const std::size_t end = std::min<std::size_t>(first + *count, words.size());  // no wrap: 32-bit sum
    for (std::size_t i = first; i < end; ++i) {
      if (i != first) json += ',';
      kx::modbus::append_json_unsigned(json, words.words()[i]);
    }
  }
  json += ']';
  co_return json;
}

net::awaitable<CommandResult> slave_write_register(nlohmann::json args, AppHandle,
                                                   std::shared_ptr<AppState> state) {
  auto address = read_arg(args, "slave_write_register", "address", kx::modbus::read_u16);
  if (!address) co_return unexpected(std::move(address.error()));
  auto value = read_arg(args, "slave_write_register", "value", kx::modbus::read_u16);
  if (!value) co_return unexpected(std::move(value.error()));

  auto guard = co_await state->slave_slot->mutex.lock();
  const auto& bank = state->slave_slot->value.register_bank;
  if (!bank) co_return unexpected(std::string(SLAVE_NOT_RUNNING));
  auto words = bank->lock();
  if (*address >= words.size()) co_return unexpected("Address " + std::to_string(*address) + " out of range");
  words.words()[*address] = *value;
  co_return null_result();
}

}  // namespace quorvane::commands
