#include <kx_modbus/client.hpp>
#include <kx_modbus/diagnostics.hpp>
#include <kx_modbus/json_read.hpp>
#include <kx_modbus/json_write.hpp>
#include <quorvane/async/timestamp.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "commands.hpp"
#include "forward_events.hpp"
#include "runtime.hpp"
#include "state.hpp"

namespace quorvane::commands {

namespace net = boost::asio;
using async::unexpected;
using kx::modbus::ModbusClient;

namespace {

constexpr std::string_view NOT_CONNECTED = "Not connected";
constexpr std::string_view DISCONNECTED = "Disconnected";
constexpr std::string_view CONNECT_ABANDONED = "Connect abandoned: a newer connect or a disconnect came first";

using ClientSlot = AsyncSlot<MasterSlot>;

/// A client out of its slot for one exchange, with the slot generation it was taken in.
struct TakenClient {
  ModbusClient client;
  std::uint64_t generation;
};

// {"timestamp":…,"event_type":…,"detail":…}, emitted as "tcp-event" to every window.
void emit_tcp_event(const AppHandle& app, std::string_view event_type, std::string_view detail) {
  std::string payload = R"({"timestamp":)";
  kx::modbus::append_json_unsigned(payload, quorvane::async::now_unix_millis());
  payload += R"(,"event_type":)";
  kx::modbus::append_json_string(payload, event_type);
  payload += R"(,"detail":)";
  kx::modbus::append_json_string(payload, detail);
  payload += '}';
  app.emit("tcp-event", std::move(payload));
}

// Below a second in whole milliseconds ("250ms"), from there in seconds with one decimal ("1.2s").
std::string elapsed_text(std::uint64_t ms) {
  if (ms < 1000) return std::to_string(ms) + "ms";
  char text[32];
  std::snprintf(text, sizeof text, "%.1fs", static_cast<double>(ms) / 1000.0);
  return text;
}

// The one event of a failed connect, chosen by the error's kind and the system's code behind it: the events the
// interface tells apart are a timeout, a refused and a reset connection; anything else carries its text.
void emit_connect_failure(const AppHandle& app, const std::string& address, const kx::modbus::ModbusError& error,
                          std::uint64_t elapsed_ms) {
  if (error.kind() == kx::modbus::ModbusError::Kind::Timeout) {
    emit_tcp_event(app, "timeout", address + " (" + std::to_string(elapsed_ms) + "ms)");
  } else if (error.cause() == std::errc::connection_refused) {
    emit_tcp_event(app, "error", "Connection refused: " + address);
  } else if (error.cause() == std::errc::connection_reset || error.cause() == std::errc::network_reset) {
    emit_tcp_event(app, "error", "Connection reset: " + address);
  } else {
    emit_tcp_event(app, "error", address + ": " + error.display());
  }
}

// Emits every traffic record of one connection until its client, the only sender, is released.
net::awaitable<void> forward_traffic_log_task(AppHandle app,
                                              quorvane::async::Receiver<kx::modbus::TrafficEntry> rx) {
  return forward_as_events(std::move(app), "traffic-log", std::move(rx));
}

// Takes the client out of its slot for one exchange, so that no lock is held on the network.
net::awaitable<std::optional<TakenClient>> take_client(std::shared_ptr<ClientSlot> slot) {
  auto guard = co_await slot->mutex.lock();
  auto client = std::exchange(slot->value.client, std::nullopt);
  if (!client) co_return std::nullopt;
  co_return TakenClient{std::move(*client), slot->value.generation};
}

// g++ 12 may destroy twice an argument object built in the same statement as a co_await; every
// coroutine below that takes such arguments is therefore created first and awaited after.

// After an exchange the client goes back into the slot only when no "disconnect" was asked for and
// no "connect" or "disconnect" has run meanwhile (its generation is still the slot's); otherwise it
// belongs to a connection the user has left: it is closed and the exchange answers "Disconnected".
net::awaitable<bool> return_client(std::shared_ptr<AppState> state, TakenClient taken) {
  bool current = false;
  if (!state->disconnect_requested->load()) {
    auto guard = co_await state->client_slot->mutex.lock();
    auto& slot = state->client_slot->value;
    current = slot.generation == taken.generation;
    if (current) slot.client.emplace(std::move(taken.client));
  }
  if (!current) co_await kx::modbus::modbus_client_disconnect(taken.client);
  co_return current;
}

// A client whose connection was lost under an exchange is closed, never put back. While it is still the
// slot's client, the slot moves on to a new generation and the pages learn of the loss as of a disconnect;
// the answer is the loss's text. A client the user has left already answers "Disconnected" as usual.
net::awaitable<std::string> drop_lost_client(AppHandle app, std::shared_ptr<AppState> state, TakenClient taken,
                                             kx::modbus::ModbusError lost) {
  bool current = false;
  if (!state->disconnect_requested->load()) {
    auto guard = co_await state->client_slot->mutex.lock();
    auto& slot = state->client_slot->value;
    current = slot.generation == taken.generation;
    if (current) ++slot.generation;
  }
  co_await kx::modbus::modbus_client_disconnect(taken.client);
  if (!current) co_return std::string(DISCONNECTED);
  auto text = lost.display();
  emit_tcp_event(app, "disconnect", text);
  co_return text;
}

// The ticket of a "connect" or "disconnect" that starts now.
net::awaitable<std::uint64_t> take_ticket(std::shared_ptr<ClientSlot> slot) {
  auto guard = co_await slot->mutex.lock();
  co_return ++slot->value.tickets;
}

// Whether no "connect" or "disconnect" has started since the one holding `ticket`.
net::awaitable<bool> ticket_current(std::shared_ptr<ClientSlot> slot, std::uint64_t ticket) {
  auto guard = co_await slot->mutex.lock();
  co_return slot->value.tickets == ticket;
}

}  // namespace

net::awaitable<CommandResult> connect(nlohmann::json args, AppHandle app, std::shared_ptr<AppState> state) {
  auto config = read_arg(args, "connect", "config", kx::modbus::read_modbus_config);
  if (!config) co_return unexpected(std::move(config.error()));
  state->disconnect_requested->store(false);
  // A connect the user has given up (a newer connect or a disconnect started meanwhile) holds up nothing the
  // user does next, however long the system takes to give up on it, and never comes back later in place of what
  // the user chose since.
  auto take = take_ticket(state->client_slot);
  const auto ticket = co_await std::move(take);

  // The host text is the page's: quoted cut and printable, as in every text it ends up in.
  const std::string address = kx::modbus::printable_text(config->ip) + ":" + std::to_string(config->port);
  const auto started = std::chrono::steady_clock::now();
  emit_tcp_event(app, "connecting", address);
  auto connected = co_await kx::modbus::modbus_client_connect(*config);
  const auto elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());

  if (!connected) {
    auto check = ticket_current(state->client_slot, ticket);
    if (!co_await std::move(check)) co_return unexpected(std::string(CONNECT_ABANDONED));
    emit_connect_failure(app, address, connected.error(), elapsed_ms);
    co_return unexpected(connected.error().display());
  }

  // The records become events on the events loop, off the loop where the master's exchanges run.
  const auto events = runtime().events_executor();
  auto traffic = quorvane::async::make_unbounded_channel<kx::modbus::TrafficEntry>(events);
  kx::modbus::set_traffic_sender(*connected, std::move(traffic.sender));

  std::optional<ModbusClient> released;
  bool stored = false;
  {
    auto guard = co_await state->client_slot->mutex.lock();
    auto& slot = state->client_slot->value;
    stored = slot.tickets == ticket;
    if (stored) {
      released = std::exchange(slot.client, std::move(*connected));
      ++slot.generation;
    } else {
      released = std::move(*connected);
    }
  }
  // Releasing a client closes its connection and, with its traffic sender, its forwarder: the one this
  // connect replaced, or its own when it was given up.
  released.reset();
  if (!stored) co_return unexpected(std::string(CONNECT_ABANDONED));
  // No suspension since the client went in: on the master loop, no "disconnect" can come between.
  emit_tcp_event(app, "connect", address + " (" + elapsed_text(elapsed_ms) + ")");
  net::co_spawn(events, forward_traffic_log_task(app, std::move(traffic.receiver)), net::detached);
  co_return null_result();
}

net::awaitable<CommandResult> disconnect(nlohmann::json, AppHandle app, std::shared_ptr<AppState> state) {
  state->disconnect_requested->store(true);
  std::optional<ModbusClient> client;
  {
    auto guard = co_await state->client_slot->mutex.lock();
    auto& slot = state->client_slot->value;
    client = std::exchange(slot.client, std::nullopt);
    ++slot.generation;
    ++slot.tickets;  // a connect still on its way is given up
  }
  if (client) co_await kx::modbus::modbus_client_disconnect(*client);
  client.reset();
  emit_tcp_event(app, "disconnect", "Client disconnected");
  co_return null_result();
}

net::awaitable<CommandResult> read_tags(nlohmann::json args, AppHandle app, std::shared_ptr<AppState> state) {
  auto tags = read_arg(args, "read_tags", "tags", kx::modbus::read_modbus_tags);
  if (!tags) co_return unexpected(std::move(tags.error()));
  auto take = take_client(state->client_slot);
  auto client = co_await std::move(take);
  if (!client) co_return unexpected(std::string(NOT_CONNECTED));

  auto read = co_await kx::modbus::modbus_client_read_tags(client->client, *tags);
  if (!read && read.error().kind() == kx::modbus::ModbusError::Kind::ConnectionLost) {
    auto drop = drop_lost_client(std::move(app), state, std::move(*client), std::move(read.error()));
    auto text = co_await std::move(drop);
    co_return unexpected(std::move(text));
  }
  auto give_back = return_client(state, std::move(*client));
  const bool kept = co_await std::move(give_back);
  if (!kept) co_return unexpected(std::string(DISCONNECTED));
  // Not one tag read: the poll failed, with its first cause.
  if (!read) co_return unexpected(read.error().display());
  co_return kx::modbus::tag_readings_to_json(*read);
}

net::awaitable<CommandResult> write_tag(nlohmann::json args, AppHandle app, std::shared_ptr<AppState> state) {
  auto tag = read_arg(args, "write_tag", "tag", kx::modbus::read_modbus_tag);
  if (!tag) co_return unexpected(std::move(tag.error()));
  auto value = read_arg(args, "write_tag", "value", kx::modbus::read_f64);
  if (!value) co_return unexpected(std::move(value.error()));
  auto take = take_client(state->client_slot);
  auto client = co_await std::move(take);
  if (!client) co_return unexpected(std::string(NOT_CONNECTED));

  const auto tag_value = kx::modbus::TagValue::float64(*value);
  auto written = co_await kx::modbus::modbus_client_write_tag(client->client, *tag, tag_value);
  if (!written && written.error().kind() == kx::modbus::ModbusError::Kind::ConnectionLost) {
    auto drop = drop_lost_client(std::move(app), state, std::move(*client), std::move(written.error()));
    auto text = co_await std::move(drop);
    co_return unexpected(std::move(text));
  }
  auto give_back = return_client(state, std::move(*client));
  const bool kept = co_await std::move(give_back);
  if (!kept) co_return unexpected(std::string(DISCONNECTED));
  if (!written) co_return unexpected(written.error().display());
  co_return null_result();
}

}  // namespace quorvane::commands
