#pragma once

#include "protocol/exception_code.hpp"
#include "protocol/frame.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <system_error>
#include <variant>

namespace kx::modbus::protocol {

namespace net = boost::asio;

/// What a service answers to one request: a response of the request's function, or an exception code.
using ServiceResult = std::variant<Response, ExceptionCode>;

/// A per-connection request service. Called synchronously once per request, in arrival order, from the
/// connection's coroutine (any worker thread, never two calls at once for one connection); it must not block
/// for long and should not throw (a throw is answered with exception 04, ServerDeviceFailure).
using Service = std::function<ServiceResult(const Request&)>;

/// Makes the service of a newly accepted connection. Called from the accept loop; must not throw.
using MakeService = std::function<Service(const net::ip::tcp::socket&)>;

/// Receives the error that ended one connection. Called from that connection's coroutine on any worker thread,
/// so it must be thread-safe; must not throw.
using ConnectionErrorHook = std::function<void(std::error_code)>;

/// Serves one connection until the peer closes it (empty answer) or a receive, decode or send failure (that
/// error). Frames are served one at a time in arrival order; every request reaches `service`, quantity 0
/// included, except one that the decoder refuses (function 16 of 0 or more than 123 words), which is answered
/// with its exception; answers carry the request's transaction id and unit id; a read answer that would not fit one frame
/// (more than 125 registers or 2000 bits) is answered with exception 03, IllegalDataValue. The coroutine owns
/// the socket; it never throws.
net::awaitable<std::error_code> serve_connection(net::ip::tcp::socket socket, Service service);

/// Accepts connections on `acceptor` until `shutdown` completes (empty answer) or accepting fails (that error;
/// would-block, interrupted and aborted-by-peer accepts are retried). Each accepted connection gets
/// `make_service(socket)` and its own detached coroutine running `serve_connection`, whose error (if any) goes to
/// `on_error`; connections keep running after this loop returns. `shutdown` must honour cancellation, so that a
/// failed accept ends the loop at once. The acceptor stays open (its owner closes it) and must outlive the loop.
net::awaitable<std::error_code> run_server_loop(net::ip::tcp::acceptor& acceptor, MakeService make_service,
                                                ConnectionErrorHook on_error, net::awaitable<void> shutdown);

}  // namespace kx::modbus::protocol
