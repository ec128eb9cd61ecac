#pragma once

// The Modbus TCP slave: a bank of holding registers served to any number of masters on one listening address,
// answering functions 3, 6 and 16 and recording one SlaveLogEntry per request of those functions.

#include "kx_modbus/config.hpp"
#include "kx_modbus/error.hpp"
#include "kx_modbus/records.hpp"
#include "kx_modbus/register_bank.hpp"

#include <quorvane/async/unbounded_channel.hpp>
#include <quorvane/async/watch_signal.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kx::modbus {

namespace net = boost::asio;

/// The target of the slave server's diagnostic events.
inline constexpr std::string_view server_diagnostic_target = "kx_modbus::server";

/// The most slave-log entries that wait for the reader of `log_rx`. A flood of requests beyond what the reader
/// keeps up with is still served in full; the entries beyond this are dropped and counted
/// (`Receiver::take_dropped`), so memory stays bounded however slow the reader is.
inline constexpr std::size_t slave_log_backlog = std::size_t{1} << 16;

/// Names the event loop each accepted connection lives on; empty: the server's own executor.
using PickExecutor = std::function<net::any_io_executor()>;

/// What a started slave leaves to its owner. Sending true on `shutdown_tx` (or dropping it) stops the server: it
/// closes its listener and every connection it accepted (their masters see the end, as at a device's restart),
/// records "Server stopped" as its last entry and ends; `shutdown_tx.closed()` completes then, and `log_rx` ends
/// once that entry has been read.
struct SlaveServerHandles {
  RegisterBank register_bank;
  quorvane::async::Receiver<SlaveLogEntry> log_rx;
  quorvane::async::WatchSender shutdown_tx;
  /// Where the listener is bound: the parsed address, with the port the system chose when `port` was 0.
  net::ip::tcp::endpoint local_endpoint;
};

/// Parses "{bind_addr}:{port}" as a literal socket address (an IPv6 address in brackets), binds a listener there
/// with SO_REUSEADDR (a port whose earlier connections are still closing binds; one another listener holds does
/// not), creates a bank of `register_count` zero words, the slave-log channel and the shutdown signal, and starts
/// the detached server task on `executor`. Errors: "invalid socket address syntax", or the
/// operating system's text for a failed bind or listen; then nothing is created and no task runs.
/// `config` is copied at the call, so the awaitable may outlive it (co_spawn of a temporary is fine).
/// Every accepted connection lives on the event loop `connection_executors()` names (`executor`'s when empty), so a
/// run time of one loop per thread spreads the connections and no request crosses threads. There is no limit on
/// connections, except that a connection is closed at once while the process has fewer than 256 descriptors to
/// spare (one "Slave refusing connections" error diagnostic per burst).
net::awaitable<Expected<SlaveServerHandles, std::string>> start_slave_server(
    net::any_io_executor executor, const SlaveConfig& config, PickExecutor connection_executors = {});

}  // namespace kx::modbus
