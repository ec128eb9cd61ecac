#include "protocol/client_context.hpp"

#include "protocol/error.hpp"
#include "protocol/reply_reader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

namespace kx::modbus::protocol {

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

RequestFailure failure(std::error_code ec) {
  return RequestFailure{ec, ec.message()};
}

template <class T>
RequestOutcome<T> fail(std::error_code ec) {
  return failure(ec);
}

// Narrows an outcome of `call` to the data of the expected reply alternative.
template <class Alt, class T, class Project>
RequestOutcome<T> narrow(RequestOutcome<Response>&& outcome, Project project) {
  switch (outcome.index()) {
    case 0:
      return project(std::get<Alt>(std::move(std::get<0>(outcome))));
    case 1:
      return std::get<1>(outcome);
    case 2:
      return std::get<2>(std::move(outcome));
    default:
      return RequestTimeout{};
  }
}

}  // namespace

namespace detail {

// Everything a request touches, shared with the deadline watchdog (whose handler may outlive a moved-from or
// destroyed context: it holds only a weak reference). The matching of replies to requests is the reader's; this
// is only the I/O around it: write the request, read until the reader has the reply, within the deadline.
//
// Deadlines: racing every exchange against its own timer costs two coroutine spawns and a timer arm and cancel
// per request, about half again a loopback round trip. Instead one watchdog timer per connection sleeps until
// the current request's deadline; deadlines only grow, so a watchdog that wakes early re-arms at the newer one
// (once per timeout period while requests flow back to back) and an idle watchdog is re-armed only when a
// request starts. A watchdog that finds the request past its deadline cancels the socket's pending operation;
// the exchange then reads the clock and ends as a timeout. A cancel that lands between two operations is caught
// by the exchange's own clock check before each operation and by the watchdog re-checking every few ms.
//
// The watchdog's handler runs on whichever worker thread the timer completes on, while the exchange starts its
// socket operations on the thread its coroutine runs on; an Asio socket object is not safe for concurrent calls.
// So every call on the socket object (start of a read or write, cancel, is_open, shutdown, close) is made under
// `watch_mutex`. Only the initiation is locked, never the wait: a locked initiation costs an uncontended mutex,
// where a strand would add an executor hop to every operation.
struct ClientState : std::enable_shared_from_this<ClientState> {
  using Clock = std::chrono::steady_clock;
  static constexpr auto recheck = std::chrono::milliseconds(5);

  explicit ClientState(net::ip::tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {
    tx.reserve(max_adu_size);
  }

  net::ip::tcp::socket socket;
  std::uint16_t last_transaction_id = 0;
  std::vector<std::uint8_t> tx;
  // Bytes received and not yet matched; a late reply may sit here across requests.
  ReplyReader reader;

  // Watchdog state, guarded by `watch_mutex`; the timer and the socket object are touched only under it.
  std::mutex watch_mutex;
  net::steady_timer timer;
  Clock::time_point deadline;
  bool in_progress = false;
  bool armed = false;
  Clock::time_point armed_at;
  std::uint64_t generation = 0;  // tells a current wake-up from one whose wait was re-armed since

  bool expired() const { return Clock::now() >= deadline_copy.load(std::memory_order_relaxed); }
  std::atomic<Clock::time_point> deadline_copy{Clock::time_point::max()};  // for the exchange's clock checks

  // Starts the watch over a request due by `d`; false when the socket is closed (nothing to watch).
  bool begin(Clock::time_point d) {
    std::lock_guard lock(watch_mutex);
    if (!socket.is_open()) return false;
    deadline = d;
    deadline_copy.store(d, std::memory_order_relaxed);
    in_progress = true;
    if (!armed || armed_at > d) arm_locked(d);
    return true;
  }

  void end() {
    std::lock_guard lock(watch_mutex);
    in_progress = false;
  }

  // Counts in `arrived` the bytes the system has received and not yet handed over, then sends what the socket
  // takes at once, without a trip through the scheduler; the socket is in non-blocking mode, so this never waits
  // (would_block when the send buffer is full).
  std::size_t write_now(net::const_buffer buffer, std::size_t& arrived, boost::system::error_code& ec) {
    std::lock_guard lock(watch_mutex);
    boost::system::error_code ignored;
    arrived = socket.available(ignored);
    return socket.write_some(buffer, ec);
  }

  // socket.async_read_some / async_write_some, started under `watch_mutex`. The reactor completes a finished
  // operation through the scheduler, never inside the initiating call, so the handler does not run under the lock.
  template <class Buffer, class Token>
  auto async_read_some(const Buffer& buffer, Token&& token) {
    return net::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffer& b) {
          std::lock_guard lock(watch_mutex);
          socket.async_read_some(b, std::move(handler));
        },
        token, buffer);
  }

  template <class Buffer, class Token>
  auto async_write_some(const Buffer& buffer, Token&& token) {
    return net::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffer& b) {
          std::lock_guard lock(watch_mutex);
          socket.async_write_some(b, std::move(handler));
        },
        token, buffer);
  }

  void arm_locked(Clock::time_point at) {
    armed = true;
    armed_at = at;
    const auto gen = ++generation;
    timer.expires_at(at);
    timer.async_wait([weak = weak_from_this(), gen](const boost::system::error_code&) {
      if (auto self = weak.lock()) self->wake(gen);
    });
  }

  void wake(std::uint64_t gen) {
    std::lock_guard lock(watch_mutex);
    if (gen != generation) return;  // re-armed meanwhile; the newer wait is in charge
    armed = false;
    if (!in_progress || !socket.is_open()) return;
    if (Clock::now() < deadline) return arm_locked(deadline);
    boost::system::error_code ignored;
    socket.cancel(ignored);
    arm_locked(Clock::now() + recheck);
  }

  void stop_watch() {
    std::lock_guard lock(watch_mutex);
    ++generation;
    armed = false;
    timer.cancel();
  }

  net::awaitable<RequestOutcome<Response>> exchange(std::uint16_t transaction_id, std::uint8_t unit_id,
                                                    const Request& request);
  net::awaitable<std::optional<RequestOutcome<Response>>> write_rest(std::size_t sent);
};

// Write the request, then read until the reader has its reply, within the deadline.
net::awaitable<RequestOutcome<Response>> ClientState::exchange(std::uint16_t transaction_id, std::uint8_t unit_id,
                                                               const Request& request) {
  try {
    // A request fits the send buffer almost always: it leaves at once, and only a remainder is awaited.
    // Whatever had arrived before it went out answers an earlier request, or none: the reader passes over every
    // frame that began before this point of the stream, however its id reads.
    boost::system::error_code write_ec;
    std::size_t arrived = 0;
    const std::size_t sent = write_now(net::buffer(tx), arrived, write_ec);
    reader.expect(transaction_id, unit_id, request, arrived);
    if (write_ec && write_ec != net::error::would_block) co_return failure(write_ec);
    if (sent < tx.size()) {
      auto unsent = write_rest(sent);
      if (auto end = co_await std::move(unsent)) co_return std::move(*end);
    }
    for (;;) {
      auto step = reader.next();
      if (auto* reply = std::get_if<ResponseAdu>(&step)) {
        if (auto* ex = std::get_if<ExceptionResponse>(&reply->body)) co_return ex->code;
        co_return std::get<Response>(std::move(reply->body));
      }
      if (auto* ec = std::get_if<std::error_code>(&step)) co_return failure(*ec);
      if (std::holds_alternative<StaleFrame>(step)) continue;
      if (expired()) co_return RequestTimeout{};
      const auto room = reader.space();
      auto [ec, n] = co_await async_read_some(net::buffer(room.data(), room.size()), use_tuple);
      reader.commit(n);
      if (ec == net::error::operation_aborted) continue;  // the watchdog's cancel; the clock decides
      if (ec == net::error::eof) co_return fail<Response>(ProtocolErrc::ConnectionClosed);
      if (ec) co_return failure(ec);
    }
  } catch (const std::bad_alloc& e) {
    co_return RequestFailure{make_error_code(std::errc::not_enough_memory), e.what()};
  } catch (const std::system_error& e) {
    co_return RequestFailure{e.code(), e.what()};
  } catch (const boost::system::system_error& e) {
    co_return RequestFailure{e.code(), e.what()};
  } catch (const std::exception& e) {
    // Any other fault is this side's own, not the peer's nor the system's: it keeps its text under its own code.
    co_return RequestFailure{make_error_code(ProtocolErrc::ExchangeFault), e.what()};
  }
}

// The part of the request the send buffer did not take at once; the outcome when the request ends here.
net::awaitable<std::optional<RequestOutcome<Response>>> ClientState::write_rest(std::size_t sent) {
  while (sent < tx.size()) {
    if (expired()) co_return RequestTimeout{};
    auto [ec, n] = co_await async_write_some(net::buffer(tx.data() + sent, tx.size() - sent), use_tuple);
    sent += n;
    if (ec == net::error::operation_aborted) continue;  // the watchdog's cancel; the clock decides
    if (ec) co_return failure(ec);
  }
  co_return std::nullopt;
}

}  // namespace detail

ClientContext::ClientContext(net::ip::tcp::socket socket, std::uint8_t unit_id)
    : state_(std::make_shared<detail::ClientState>(std::move(socket))), unit_id_(unit_id) {
  boost::system::error_code ignored;
  state_->socket.set_option(net::ip::tcp::no_delay(true), ignored);
  state_->socket.non_blocking(true, ignored);
}

ClientContext::ClientContext(ClientContext&&) noexcept = default;
ClientContext& ClientContext::operator=(ClientContext&&) noexcept = default;

ClientContext::~ClientContext() {
  if (state_) state_->stop_watch();
}

net::awaitable<RequestOutcome<Response>> ClientContext::call(const Request& request, Duration timeout) {
  // Not a shared reference: the context is neither destroyed nor moved from while one of its requests runs.
  auto* state = state_.get();
  if (!state) co_return failure(make_error_code(std::errc::not_connected));
  const auto tid = ++state->last_transaction_id;
  state->tx.clear();
  if (auto ec = append_request(state->tx, tid, unit_id_, request)) co_return failure(ec);
  if (!state->begin(detail::ClientState::Clock::now() + timeout)) {
    co_return failure(make_error_code(std::errc::not_connected));
  }
  auto outcome = co_await state->exchange(tid, unit_id_, request);
  state->end();
  co_return outcome;
}

// Each request is built in a named local before it is awaited: g++ 12 destroys a temporary with a destructor
// twice when it sits in the same full-expression as a co_await.

net::awaitable<RequestOutcome<Bits>> ClientContext::read_coils(std::uint16_t address, std::uint16_t quantity,
                                                               Duration timeout) {
  const Request request = ReadCoilsRequest{address, quantity};
  auto outcome = co_await call(request, timeout);
  co_return narrow<ReadCoilsResponse, Bits>(std::move(outcome),
                                            [](ReadCoilsResponse&& r) { return std::move(r.values); });
}

net::awaitable<RequestOutcome<Bits>> ClientContext::read_discrete_inputs(std::uint16_t address, std::uint16_t quantity,
                                                                         Duration timeout) {
  const Request request = ReadDiscreteInputsRequest{address, quantity};
  auto outcome = co_await call(request, timeout);
  co_return narrow<ReadDiscreteInputsResponse, Bits>(
      std::move(outcome), [](ReadDiscreteInputsResponse&& r) { return std::move(r.values); });
}

net::awaitable<RequestOutcome<RegisterWords>> ClientContext::read_holding_registers(std::uint16_t address,
                                                                                    std::uint16_t quantity,
                                                                                    Duration timeout) {
  const Request request = ReadHoldingRegistersRequest{address, quantity};
  auto outcome = co_await call(request, timeout);
  co_return narrow<ReadHoldingRegistersResponse, RegisterWords>(
      std::move(outcome), [](ReadHoldingRegistersResponse&& r) { return std::move(r.values); });
}

net::awaitable<RequestOutcome<RegisterWords>> ClientContext::read_input_registers(std::uint16_t address,
                                                                                  std::uint16_t quantity,
                                                                                  Duration timeout) {
  const Request request = ReadInputRegistersRequest{address, quantity};
  auto outcome = co_await call(request, timeout);
  co_return narrow<ReadInputRegistersResponse, RegisterWords>(
      std::move(outcome), [](ReadInputRegistersResponse&& r) { return std::move(r.values); });
}

net::awaitable<RequestOutcome<Unit>> ClientContext::write_single_coil(std::uint16_t address, bool value,
                                                                      Duration timeout) {
  const Request request = WriteSingleCoilRequest{address, value};
  auto outcome = co_await call(request, timeout);
  co_return narrow<WriteSingleCoilResponse, Unit>(std::move(outcome), [](WriteSingleCoilResponse&&) { return Unit{}; });
}

net::awaitable<RequestOutcome<Unit>> ClientContext::write_single_register(std::uint16_t address, std::uint16_t value,
                                                                          Duration timeout) {
  const Request request = WriteSingleRegisterRequest{address, value};
  auto outcome = co_await call(request, timeout);
  co_return narrow<WriteSingleRegisterResponse, Unit>(std::move(outcome),
                                                      [](WriteSingleRegisterResponse&&) { return Unit{}; });
}

net::awaitable<RequestOutcome<Unit>> ClientContext::write_multiple_coils(std::uint16_t address, const Bits& values,
                                                                         Duration timeout) {
  Request request = WriteMultipleCoilsRequest{address, values};
  auto outcome = co_await call(request, timeout);
  co_return narrow<WriteMultipleCoilsResponse, Unit>(std::move(outcome),
                                                     [](WriteMultipleCoilsResponse&&) { return Unit{}; });
}

net::awaitable<RequestOutcome<Unit>> ClientContext::write_multiple_registers(std::uint16_t address,
                                                                             std::span<const std::uint16_t> values,
                                                                             Duration timeout) {
  Request request = WriteMultipleRegistersRequest{address, {values.begin(), values.end()}};
  auto outcome = co_await call(request, timeout);
  co_return narrow<WriteMultipleRegistersResponse, Unit>(std::move(outcome),
                                                         [](WriteMultipleRegistersResponse&&) { return Unit{}; });
}

Expected<Unit, std::string> ClientContext::shutdown() {
  if (!state_) return unexpected(make_error_code(std::errc::not_connected).message());
  state_->stop_watch();
  std::lock_guard lock(state_->watch_mutex);
  boost::system::error_code shutdown_ec;
  boost::system::error_code close_ec;
  state_->socket.shutdown(net::ip::tcp::socket::shutdown_both, shutdown_ec);
  state_->socket.close(close_ec);
  state_->reader.reset();
  if (shutdown_ec) return unexpected(shutdown_ec.message());
  if (close_ec) return unexpected(close_ec.message());
  return Unit{};
}

}  // namespace kx::modbus::protocol
