#include "protocol/server_loop.hpp"

#include "protocol/error.hpp"

#include <quorvane/async/watch_signal.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/resource.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>

namespace kx::modbus::protocol {

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
// What one read pass takes in at most: room for many pipelined requests, served in one pass, answered in one write.
constexpr std::size_t pass_capacity = 16 * max_adu_size;

// The buffers of the read pass that runs on this thread. A pass does not suspend from its read to its write, so
// the connections this thread serves take turns at them, and an idle connection holds none of them.
struct PassBuffers {
  std::vector<std::uint8_t> rx = std::vector<std::uint8_t>(pass_capacity);
  std::vector<std::uint8_t> tx;
};

PassBuffers& this_thread_pass_buffers() {
  thread_local PassBuffers buffers;
  return buffers;
}

bool would_block(const boost::system::error_code& ec) {
  return ec == net::error::would_block || ec == net::error::try_again || ec == net::error::interrupted;
}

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

// Ends a pass: the service hands on what it gathered. It must not throw; if it does, what it gathered is lost.
void end_pass(Service& service) noexcept {
  if (!service.end_of_pass) return;
  try {
    service.end_of_pass();
  } catch (...) {
  }
}

// What one pass took: the bytes of the whole frames it served, and the error of a frame it could not decode.
struct Pass {
  std::size_t consumed = 0;
  std::error_code frame_error;
};

// Serves every whole frame at the front of `bytes` and appends the answers to `tx`, then ends the pass, also when
// memory runs out midway: what the service gathered in its thread's buffers must never wait for another pass.
Pass serve_pass(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& tx, Service& service) {
  Pass pass;
  try {
    for (;;) {
      auto decoded = decode_request(bytes.subspan(pass.consumed));
      if (std::holds_alternative<NeedMore>(decoded)) break;
      if (auto* error = std::get_if<std::error_code>(&decoded)) {
        pass.frame_error = *error;
        break;
      }
      auto& d = std::get<Decoded<RequestAdu>>(decoded);
      answer(tx, d.frame, service);
      pass.consumed += d.consumed;
    }
  } catch (...) {
    end_pass(service);
    throw;
  }
  end_pass(service);
  return pass;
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

// The system hands out the lowest free descriptor, so every number below a new one is in use: a descriptor numbered
// within `descriptor_reserve` of the soft limit means the process is that close to running out. (No count of the
// process's descriptors is needed, and none is taken per accept.) Empty when the connection may stay; else the
// count in use at least, and the limit.
std::optional<std::pair<std::size_t, std::size_t>> cuts_into_reserve(int descriptor) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const auto in_use = static_cast<std::size_t>(descriptor) + 1;
  const auto soft = static_cast<std::size_t>(limit.rlim_cur);
  if (in_use + descriptor_reserve <= soft) return std::nullopt;
  return std::pair(in_use, soft);
}

// The connections of one server loop that have not ended, by descriptor, so that the loop's end can close them. A
// connection leaves the set before its socket closes, so every descriptor in it is still that connection's own.
// Thread-safe: the accept loop adds, connections leave from their own loops.
class OpenConnections {
 public:
  explicit OpenConnections(net::any_io_executor executor) : all_ended_(quorvane::async::make_watch_signal(executor)) {}

  void add(int descriptor) {
    std::lock_guard lock(mutex_);
    descriptors_.insert(descriptor);
  }

  /// Takes a connection that has ended out of the set; true when the loop's end closed it.
  bool leave(int descriptor) {
    std::lock_guard lock(mutex_);
    descriptors_.erase(descriptor);
    if (closing_ && descriptors_.empty()) all_ended_.sender.send(true);
    return closing_;
  }

  /// Shuts every connection down in both directions: its peer sees the end, and its coroutine sees its own at its
  /// next read or write and ends. The sockets stay open until their coroutines close them.
  void close_all() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (const int descriptor : descriptors_) ::shutdown(descriptor, SHUT_RDWR);
    if (descriptors_.empty()) all_ended_.sender.send(true);
  }

  /// Completes once `close_all` has been called and every connection has left.
  net::awaitable<void> all_ended() { co_await quorvane::async::wait_until_true_or_closed(all_ended_.receiver); }

 private:
  std::mutex mutex_;
  std::unordered_set<int> descriptors_;
  bool closing_ = false;
  quorvane::async::WatchSignal all_ended_;
};

// One kept connection, from its acceptance to its end: it leaves the set of open connections before its socket
// closes, and an error of its own is reported unless the loop's end closed it.
net::awaitable<void> run_connection(net::ip::tcp::socket socket, Service service, ConnectionErrorHook on_error,
                                    std::shared_ptr<OpenConnections> open) {
  const int descriptor = socket.native_handle();
  const auto error = co_await serve_connection(socket, std::move(service));
  const bool closed_by_loop = open->leave(descriptor);
  boost::system::error_code ignored;
  socket.close(ignored);
  if (error && !closed_by_loop && on_error) on_error(error);
}

net::awaitable<std::error_code> accept_loop(net::ip::tcp::acceptor& acceptor, MakeService& make_service,
                                            ConnectionErrorHook& on_error, PickExecutor& pick_executor,
                                            RefusalHook& on_refused, const std::shared_ptr<OpenConnections>& open) {
  net::steady_timer pause(acceptor.get_executor());
  std::optional<std::chrono::steady_clock::time_point> last_refusal;
  for (;;) {
    // Each connection goes to the event loop the picker names, and lives there for good.
    auto accept = pick_executor ? acceptor.async_accept(pick_executor(), use_tuple) : acceptor.async_accept(use_tuple);
    auto [ec, socket] = co_await std::move(accept);
    if (ec) {
      if (would_block(ec)) continue;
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
    if (const auto full = cuts_into_reserve(socket.native_handle())) {
      boost::system::error_code ignored;
      socket.close(ignored);
      const auto now = std::chrono::steady_clock::now();
      if (on_refused && (!last_refusal || now - *last_refusal >= refusal_burst_gap)) {
        on_refused(full->first, full->second);
      }
      last_refusal = now;
      continue;
    }
    auto service = make_service(socket);
    // Registered here, before the loop can end: the loop's end finds every connection it kept.
    open->add(socket.native_handle());
    auto executor = socket.get_executor();
    net::co_spawn(executor, run_connection(std::move(socket), std::move(service), on_error, open), net::detached);
  }
}

}  // namespace

net::awaitable<std::error_code> serve_connection(net::ip::tcp::socket& socket, Service service) {
  try {
    boost::system::error_code ec;
    socket.set_option(net::ip::tcp::no_delay(true), ec);
    // The reads and writes of a pass below must never block the worker thread.
    socket.non_blocking(true, ec);
    if (ec) co_return std::error_code(ec);
    // What waits for this connection between passes: the bytes that arrive while it is idle, after the unfinished
    // frame the last pass left (always less than one ADU). An idle connection holds this and no other buffer.
    std::array<std::uint8_t, max_adu_size> inbox;
    std::size_t kept = 0;
    for (;;) {
      auto [rec, n] = co_await socket.async_read_some(net::buffer(inbox.data() + kept, inbox.size() - kept), use_tuple);
      if (rec == net::error::eof) {
        // An orderly close between frames is the normal end; in the middle of one, the frame is lost.
        co_return kept == 0 ? std::error_code{} : std::error_code(ProtocolErrc::ConnectionClosed);
      }
      if (rec) co_return std::error_code(rec);
      kept += n;

      // From here to the write the pass does not suspend, so it may use its thread's buffers.
      auto& buffers = this_thread_pass_buffers();
      std::span<std::uint8_t> bytes(inbox.data(), kept);
      std::error_code ended;  // how the connection ends after this pass's answers, if it does
      if (kept == inbox.size()) {
        // A full inbox: a pipelining master may have sent more. Take in what has come, up to a pass's worth.
        std::memcpy(buffers.rx.data(), inbox.data(), kept);
        boost::system::error_code more_ec;
        const auto more = socket.read_some(net::buffer(buffers.rx.data() + kept, buffers.rx.size() - kept), more_ec);
        bytes = std::span(buffers.rx.data(), kept + (more_ec ? 0 : more));
        if (more_ec == net::error::eof) {
          ended = ProtocolErrc::ConnectionClosed;  // unless the pass leaves no unfinished frame
        } else if (more_ec && !would_block(more_ec)) {
          ended = more_ec;
        }
      }

      auto& tx = buffers.tx;
      tx.clear();
      const auto [begin, frame_error] = serve_pass(bytes, tx, service);
      // The unfinished frame (less than one ADU) goes back to the inbox before anything can suspend; after a bad
      // frame nothing more is read.
      kept = frame_error ? 0 : bytes.size() - begin;
      std::memmove(inbox.data(), bytes.data() + begin, kept);

      // Answers to the frames before a bad one still go out.
      if (!tx.empty()) {
        // The answers nearly always fit the send buffer: written at once, they spare a round trip through the
        // scheduler per answer; only a remainder is awaited, from a copy of the connection's own.
        boost::system::error_code wec;
        std::size_t sent = socket.write_some(net::buffer(tx), wec);
        if (would_block(wec)) {
          wec = {};
          sent = 0;
        }
        if (wec) co_return std::error_code(wec);
        if (sent < tx.size()) {
          std::vector<std::uint8_t> rest(tx.begin() + static_cast<std::ptrdiff_t>(sent), tx.end());
          auto [rest_ec, written] = co_await net::async_write(socket, net::buffer(rest), use_tuple);
          (void)written;
          if (rest_ec) co_return std::error_code(rest_ec);
        }
      }
      if (frame_error) co_return frame_error;
      if (ended == ProtocolErrc::ConnectionClosed && kept == 0) co_return std::error_code{};
      if (ended) co_return ended;
    }
  } catch (const std::bad_alloc&) {
    co_return make_error_code(std::errc::not_enough_memory);
  }
}

net::awaitable<std::error_code> run_server_loop(net::ip::tcp::acceptor& acceptor, MakeService make_service,
                                                ConnectionErrorHook on_error, net::awaitable<void> shutdown,
                                                PickExecutor pick_executor, RefusalHook on_refused) {
  using namespace net::experimental::awaitable_operators;
  auto open = std::make_shared<OpenConnections>(acceptor.get_executor());
  auto result = co_await (accept_loop(acceptor, make_service, on_error, pick_executor, on_refused, open) ||
                          std::move(shutdown));
  // New connection attempts are refused from here on; then the ones accepted end, as at a device's restart.
  boost::system::error_code ignored;
  acceptor.close(ignored);
  open->close_all();
  co_await open->all_ended();
  if (result.index() == 0) co_return std::get<0>(result);
  co_return std::error_code{};
}

}  // namespace kx::modbus::protocol
