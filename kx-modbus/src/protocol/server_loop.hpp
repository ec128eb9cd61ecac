#pragma once

#include "protocol/exception_code.hpp"
#include "protocol/frame.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <system_error>
#include <type_traits>
#include <variant>

namespace kx::modbus::protocol {

namespace net = boost::asio;

/// What a service answers to one request: a response of the request's function, or an exception code.
using ServiceResult = std::variant<Response, ExceptionCode>;

/// A per-connection request service. `call` is called synchronously once per request, in arrival order, from the
/// connection's coroutine (never two calls at once for one connection); it must not block for long and should not
/// throw (a throw is answered with exception 04, ServerDeviceFailure). `end_of_pass`, when set, is called once
/// after the requests of one read pass (every whole frame that had arrived) have been served, before their answers
/// are written, on the thread that served them: a service hands on what it gathered over the pass there, in one
/// step; it must not throw. No pass of another connection runs on that thread between a pass's first call and its
/// end, so a service may gather into a buffer of its thread.
struct Service {
  using Call = std::function<ServiceResult(const Request&)>;
  Service() = default;
  /// A service that needs no end of pass: any callable taking a request.
  template <class F>
    requires std::is_invocable_r_v<ServiceResult, F&, const Request&>
  Service(F call) : call(std::move(call)) {}  // NOLINT: implicit, so a lambda is a Service
  Service(Call c, std::function<void()> end) : call(std::move(c)), end_of_pass(std::move(end)) {}

  Call call;
  std::function<void()> end_of_pass;
};

/// Makes the service of a newly accepted connection. Called from the accept loop; must not throw.
using MakeService = std::function<Service(const net::ip::tcp::socket&)>;

/// Names the event loop (executor) on which the next accepted connection lives, so that connections are spread
/// over several loops; empty: the acceptor's own.
using PickExecutor = std::function<net::any_io_executor()>;

/// How long accepting pauses after a transient failure (descriptors, buffers or memory running out).
inline constexpr std::chrono::milliseconds accept_pause{50};

/// Descriptors a server loop leaves to the rest of the process: a connection whose descriptor would leave fewer
/// free below the soft limit (RLIMIT_NOFILE) is closed at once, so that one host flooding the server cannot take
/// the descriptors the process needs for anything else (its own outgoing connections, files, pipes).
inline constexpr std::size_t descriptor_reserve = 256;

/// Receives the error that ended one connection. Called from that connection's coroutine on any worker thread,
/// so it must be thread-safe; must not throw.
using ConnectionErrorHook = std::function<void(std::error_code)>;

/// Refusals to keep `descriptor_reserve` free that come less than this apart make one burst.
inline constexpr std::chrono::seconds refusal_burst_gap{1};

/// Told when the loop starts closing new connections at once to keep `descriptor_reserve` free: `in_use`
/// descriptors at least of `limit`. Once per burst of such refusals (a flood that goes on is told once; one that
/// comes back after a quiet `refusal_burst_gap` again). Called from the accept loop; must not throw.
using RefusalHook = std::function<void(std::size_t in_use, std::size_t limit)>;

/// Serves one connection until the peer closes it (empty answer) or a receive, decode or send failure (that
/// error). Frames are served one at a time in arrival order; every request reaches `service`, quantity 0
/// included, except one that the decoder refuses (function 16 of 0 or more than 123 words), which is answered
/// with its exception; answers carry the request's transaction id and unit id; a read answer that would not fit one
/// frame (more than 125 registers or 2000 bits) is answered with exception 03, IllegalDataValue. While it waits for
/// bytes, a connection holds one ADU's room of its own; a read pass uses buffers of its thread. Never throws; the
/// caller owns the socket and closes it.
net::awaitable<std::error_code> serve_connection(net::ip::tcp::socket& socket, Service service);

/// Accepts connections on `acceptor` until `shutdown` completes (empty answer) or the listener itself fails (that
/// error), then closes the acceptor, shuts down every connection it accepted that is still open (each sees its
/// peer's end; no error of theirs is reported) and returns once all of them have ended and released their services.
/// Would-block and interrupted accepts are retried at once; transient failures (EMFILE, ENFILE, ENOBUFS, ENOMEM,
/// ECONNABORTED) pause accepting for `accept_pause` and then retry, so a flood of connections never ends the loop; a
/// connection that would cut into `descriptor_reserve` is closed at once (`on_refused` once per burst). Each kept
/// connection lives on `pick_executor()`'s loop (the acceptor's when empty), gets `make_service(socket)` and its own
/// detached coroutine running `serve_connection` there, whose error (if any) goes to `on_error`. `shutdown` must
/// honour cancellation, so that a failed accept ends the loop at once. The acceptor must outlive the loop.
net::awaitable<std::error_code> run_server_loop(net::ip::tcp::acceptor& acceptor, MakeService make_service,
                                                ConnectionErrorHook on_error, net::awaitable<void> shutdown,
                                                PickExecutor pick_executor = {}, RefusalHook on_refused = {});

}  // namespace kx::modbus::protocol
