#include "protocol/server_loop.hpp"

#include "protocol/error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>

#include <cstring>
#include <exception>

namespace kx::modbus::protocol {

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
// Room for several pipelined requests; whatever has arrived is served in one pass and answered in one write.
constexpr std::size_t rx_capacity = 16 * max_adu_size;

// Appends the answer to one request.
void answer(std::vector<std::uint8_t>& tx, const RequestAdu& adu, Service& service) {
  const auto fc = function_code(adu.request);
  const auto exception = [&](ExceptionCode code) {
    append_response(tx, adu.transaction_id, adu.unit_id, ExceptionResponse{fc, code});
  };
  if (adu.refusal) return exception(*adu.refusal);
  ServiceResult result = ExceptionCode::ServerDeviceFailure;
  try {
    result = service.call(adu.request);
  } catch (...) {
    return exception(ExceptionCode::ServerDeviceFailure);
  }
  if (const auto* code = std::get_if<ExceptionCode>(&result)) return exception(*code);
  const auto& response = std::get<Response>(result);
  // A service answering another function than asked is a fault of the device, not of the peer.
  if (function_code(response) != fc) return exception(ExceptionCode::ServerDeviceFailure);
  if (append_response(tx, adu.transaction_id, adu.unit_id, response)) exception(ExceptionCode::IllegalDataValue);
}

// Would-block and interrupted accepts are retried at once.
bool retry_accept_now(const boost::system::error_code& ec) {
  return ec == net::error::would_block || ec == net::error::try_again || ec == net::error::interrupted;
}

// Failures of the moment, not of the listener: descriptors or buffers run out (a flood of connections can cause
// that from outside), or a peer gave up before its connection was taken. The listener is fine; accepting again a
// little later succeeds once the flood has let go.
bool transient_accept_failure(const boost::system::error_code& ec) {
  if (ec == net::error::connection_aborted) return true;
  if (ec.category() != boost::system::system_category()) return false;
  const int e = ec.value();
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM || e == ECONNABORTED;
}

net::awaitable<std::error_code> accept_loop(net::ip::tcp::acceptor& acceptor, MakeService& make_service,
                                            ConnectionErrorHook& on_error, PickExecutor& pick_executor) {
  net::steady_timer pause(acceptor.get_executor());
  for (;;) {
    // Each connection goes to the event loop the picker names, and lives there for good.
    auto accept = pick_executor ? acceptor.async_accept(pick_executor(), use_tuple) : acceptor.async_accept(use_tuple);
    auto [ec, socket] = co_await std::move(accept);
    if (ec) {
      if (retry_accept_now(ec)) continue;
      if (!transient_accept_failure(ec)) co_return std::error_code(ec);
      // The pause runs outside the loop's cancellation slot. A shutdown that comes during it is not lost: the
      // coroutine's cancellation state keeps it, and the co_await of the next accept ends the loop at once, at most
      // `accept_pause` later. Kept out of the slot, the pause adds no handler type of its own there: it only ever
      // runs while the descriptors are exhausted, when UBSan cannot check a type it meets for the first time (its
      // check reads the vtable through a pipe) and would report the first pause's handler as an invalid object.
      pause.expires_after(accept_pause);
      auto [waited] = co_await pause.async_wait(net::bind_cancellation_slot(net::cancellation_slot(), use_tuple));
      if (waited == net::error::operation_aborted) co_return std::error_code{};
      continue;
    }
    auto service = make_service(socket);
    auto executor = socket.get_executor();
    net::co_spawn(
        executor,
        [](net::ip::tcp::socket s, Service svc, ConnectionErrorHook hook) -> net::awaitable<void> {
          const auto err = co_await serve_connection(std::move(s), std::move(svc));
          if (err && hook) hook(err);
        }(std::move(socket), std::move(service), on_error),
        net::detached);
  }
}

}  // namespace

net::awaitable<std::error_code> serve_connection(net::ip::tcp::socket socket, Service service) {
  try {
    boost::system::error_code ignored;
    socket.set_option(net::ip::tcp::no_delay(true), ignored);
    // Synchronous writes below must never block the worker thread.
    socket.non_blocking(true, ignored);
    if (ignored) co_return std::error_code(ignored);
    std::vector<std::uint8_t> rx(rx_capacity);
    std::vector<std::uint8_t> tx;
    tx.reserve(rx_capacity);
    std::size_t begin = 0;
    std::size_t end = 0;
    for (;;) {
      auto [rec, n] = co_await socket.async_read_some(net::buffer(rx.data() + end, rx.size() - end), use_tuple);
      if (rec == net::error::eof) {
        // An orderly close between frames is the normal end; in the middle of one, the frame is lost.
        co_return begin == end ? std::error_code{} : std::error_code(ProtocolErrc::ConnectionClosed);
      }
      if (rec) co_return std::error_code(rec);
      end += n;

      tx.clear();
      std::error_code frame_error;
      for (;;) {
        auto decoded = decode_request(std::span<const std::uint8_t>(rx.data() + begin, end - begin));
        if (std::holds_alternative<NeedMore>(decoded)) break;
        if (auto* ec = std::get_if<std::error_code>(&decoded)) {
          frame_error = *ec;
          break;
        }
        auto& d = std::get<Decoded<RequestAdu>>(decoded);
        answer(tx, d.frame, service);
        begin += d.consumed;
      }
      if (service.end_of_pass) service.end_of_pass();
      // Answers to the frames before a bad one still go out.
      if (!tx.empty()) {
        // The answers nearly always fit the send buffer: written at once, they spare a round trip through the
        // scheduler per answer; only a remainder is awaited.
        boost::system::error_code wec;
        std::size_t sent = socket.write_some(net::buffer(tx), wec);
        if (wec == net::error::would_block || wec == net::error::try_again || wec == net::error::interrupted) {
          wec = {};
          sent = 0;
        }
        if (wec) co_return std::error_code(wec);
        if (sent < tx.size()) {
          auto [rest_ec, written] =
              co_await net::async_write(socket, net::buffer(tx.data() + sent, tx.size() - sent), use_tuple);
          (void)written;
          if (rest_ec) co_return std::error_code(rest_ec);
        }
      }
      if (frame_error) co_return frame_error;
      // Keep the unfinished frame (less than one ADU) at the front.
      if (begin == end) {
        begin = end = 0;
      } else if (begin > 0) {
        std::memmove(rx.data(), rx.data() + begin, end - begin);
        end -= begin;
        begin = 0;
      }
    }
  } catch (const std::bad_alloc&) {
    co_return make_error_code(std::errc::not_enough_memory);
  }
}

net::awaitable<std::error_code> run_server_loop(net::ip::tcp::acceptor& acceptor, MakeService make_service,
                                                ConnectionErrorHook on_error, net::awaitable<void> shutdown,
                                                PickExecutor pick_executor) {
  using namespace net::experimental::awaitable_operators;
  auto result = co_await (accept_loop(acceptor, make_service, on_error, pick_executor) || std::move(shutdown));
  if (result.index() == 0) co_return std::get<0>(result);
  co_return std::error_code{};
}

}  // namespace kx::modbus::protocol
