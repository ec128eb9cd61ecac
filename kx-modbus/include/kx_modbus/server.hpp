#pragma once

// The Modbus TCP slave: a bank of holding registers served to any number of masters on one listening address,
// answering functions 3, 6 and 16 and recording one SlaveLogEntry per request of those functions.
// Uses the library's internal run-time and protocol headers: link kx::modbus_internal.

#include "kx_modbus/config.hpp"
#include <quorvane/async/expected.hpp>
#include "kx_modbus/records.hpp"
#include "kx_modbus/register_bank.hpp"
#include "protocol/frame.hpp"
#include "protocol/server_loop.hpp"
#include <quorvane/async/unbounded_channel.hpp>
#include <quorvane/async/watch_signal.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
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

/// The request service of one connection: the server's bank and a sending end of its slave-log channel.
/// Thread-safe to call from several threads at once (the bank has its lock, the sender is thread-safe).
struct SlaveService {
  RegisterBank register_bank;
  runtime::Sender<SlaveLogEntry> log_tx;
};

/// Serves one request on the bank: function 3 reads (cut at the bank's end), 6 and 16 write (exception 02 past
/// the end, nothing written), anything else exception 01 without a log entry. The log entry goes out while the
/// bank is still locked, so entries leave in the order the requests acted on the bank; a closed channel drops it.
/// Never suspends; locks the bank at most once. (The server's connections serve the same way, but lock the bank
/// once per read pass and hand over the pass's entries together at its end, still under the lock.)
protocol::ServiceResult slave_service_call(const SlaveService& service, const protocol::Request& request);

/// What a started slave leaves to its owner. Dropping `shutdown_tx` (or sending true) stops accepting;
/// `log_rx` ends once the server task and every connection it accepted are gone.
struct SlaveServerHandles {
  RegisterBank register_bank;
  runtime::Receiver<SlaveLogEntry> log_rx;
  runtime::WatchSender shutdown_tx;
  /// Where the listener is bound: the parsed address, with the port the system chose when `port` was 0.
  net::ip::tcp::endpoint local_endpoint;
};

/// Parses "{bind_addr}:{port}" as a literal socket address (an IPv6 address in brackets), binds a listener there
/// without address reuse, creates a bank of `register_count` zero words, the slave-log channel and the shutdown
/// signal, and starts the detached server task on `executor`. Errors: "invalid socket address syntax", or the
/// operating system's text for a failed bind or listen; then nothing is created and no task runs.
/// `config` is copied at the call, so the awaitable may outlive it (co_spawn of a temporary is fine).
/// Every accepted connection lives on the event loop `connection_executors()` names (`executor`'s when empty), so a
/// run time of one loop per thread spreads the connections and no request crosses threads.
net::awaitable<Expected<SlaveServerHandles, std::string>> start_slave_server(
    net::any_io_executor executor, const SlaveConfig& config, protocol::PickExecutor connection_executors = {});

namespace detail {

/// "{}:{}" of `bind_addr` and `port` as a socket address, or empty when it is no literal socket address.
std::optional<net::ip::tcp::endpoint> parse_socket_address(const std::string& bind_addr, std::uint16_t port);

}  // namespace detail

}  // namespace kx::modbus
