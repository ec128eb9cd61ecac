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

#include <string>
#include <string_view>

namespace kx::modbus {

namespace net = boost::asio;

/// The target of the slave server's diagnostic events.
inline constexpr std::string_view server_diagnostic_target = "kx_modbus::server";

/// What a started slave leaves to its owner. Dropping `shutdown_tx` (or sending true) stops accepting;
/// `log_rx` ends once the server task and every connection it accepted are gone.
struct SlaveServerHandles {
  RegisterBank register_bank;
  quorvane::async::Receiver<SlaveLogEntry> log_rx;
  quorvane::async::WatchSender shutdown_tx;
  /// Where the listener is bound: the parsed address, with the port the system chose when `port` was 0.
  net::ip::tcp::endpoint local_endpoint;
};

/// Parses "{bind_addr}:{port}" as a literal socket address (an IPv6 address in brackets), binds a listener there
/// without address reuse, creates a bank of `register_count` zero words, the slave-log channel and the shutdown
/// signal, and starts the detached server task on `executor`. Errors: "invalid socket address syntax", or the
/// operating system's text for a failed bind or listen; then nothing is created and no task runs.
/// `config` is copied at the call, so the awaitable may outlive it (co_spawn of a temporary is fine).
net::awaitable<Expected<SlaveServerHandles, std::string>> start_slave_server(net::any_io_executor executor,
                                                                             const SlaveConfig& config);

}  // namespace kx::modbus
