#include "protocol/client_context.hpp"

#include "protocol/error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>

namespace kx::modbus::protocol {

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t rx_capacity = 4 * max_adu_size;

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
// destroyed context: it holds only a weak reference).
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

  explicit ClientState(net::ip::tcp::socket s) : socket(std::move(s)), rx(rx_capacity), timer(socket.get_executor()) {
    tx.reserve(max_adu_size);
  }

  net::ip::tcp::socket socket;
  std::uint16_t last_transaction_id = 0;
  std::vector<std::uint8_t> tx;
  // Bytes received but not yet used: [rx_begin, rx_end). A late reply may sit here across requests.
  std::vector<std::uint8_t> rx;
  std::size_t rx_begin = 0;
  std::size_t rx_end = 0;
  // Bytes ever received: the stream position just past rx_end, so rx_begin sits at received - (rx_end - rx_begin).
  std::uint64_t received = 0;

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

  void begin(Clock::time_point d) {
    std::lock_guard lock(watch_mutex);
    deadline = d;
    deadline_copy.store(d, std::memory_order_relaxed);
    in_progress = true;
    if (!armed || armed_at > d) arm_locked(d);
  }

  bool is_open() {
    std::lock_guard lock(watch_mutex);
    return socket.is_open();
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

  // Reads what has arrived, without waiting (the socket is in non-blocking mode); would_block when nothing has.
  std::size_t read_now(net::mutable_buffer buffer, boost::system::error_code& ec) {
    std::lock_guard lock(watch_mutex);
    return socket.read_some(buffer, ec);
  }

  std::size_t available_now() {
    std::lock_guard lock(watch_mutex);
    boost::system::error_code ignored;
    return socket.available(ignored);
  }

  std::uint64_t position_of_rx_begin() const { return received - (rx_end - rx_begin); }

  // Drops the whole frames at the front of the buffer that began before stream position `fence`; a frame whose
  // end has not arrived yet stays until it has. An error when a header cannot be decoded: the stream is out of
  // step, and nothing buffered can be trusted.
  std::error_code drop_frames_before(std::uint64_t fence) {
    while (rx_begin < rx_end && position_of_rx_begin() < fence) {
      const std::span<const std::uint8_t> pending(rx.data() + rx_begin, rx_end - rx_begin);
      auto header = decode_mbap_header(pending);
      if (auto* ec = std::get_if<std::error_code>(&header)) {
        rx_begin = rx_end = 0;
        return *ec;
      }
      const auto* h = std::get_if<Decoded<MbapHeader>>(&header);
      if (!h || pending.size() < h->frame.frame_size()) break;
      rx_begin += h->frame.frame_size();
    }
    return {};
  }

  void make_room() {
    if (rx_begin == rx_end) {
      rx_begin = rx_end = 0;
    } else if (rx_begin > 0 && rx.size() - rx_end < max_adu_size) {
      std::memmove(rx.data(), rx.data() + rx_begin, rx_end - rx_begin);
      rx_end -= rx_begin;
      rx_begin = 0;
    }
  }

  // Everything that arrived before a request goes out answers an earlier request, or none: a device may send a
  // frame of its own accord, even one carrying the next transaction id. It is read now and fenced off, so that
  // none of it can be taken for the reply. Reads only what had arrived when it began, so a peer that floods the
  // connection cannot hold the request back. The fence: the stream position from which replies may come.
  std::variant<std::uint64_t, std::error_code> fence_off_arrived() {
    const std::uint64_t everything = std::numeric_limits<std::uint64_t>::max();
    std::size_t budget = available_now();
    while (budget > 0) {
      if (auto ec = drop_frames_before(everything)) return ec;
      make_room();
      boost::system::error_code ec;
      const auto n = read_now(net::buffer(rx.data() + rx_end, std::min(budget, rx.size() - rx_end)), ec);
      rx_end += n;
      received += n;
      budget -= std::min(budget, n);
      if (ec == net::error::would_block || ec == net::error::try_again || ec == net::error::interrupted) break;
      if (ec == net::error::eof) return std::error_code(ProtocolErrc::ConnectionClosed);
      if (ec) return std::error_code(ec);
      if (n == 0) break;
    }
    if (auto ec = drop_frames_before(everything)) return ec;
    return received;
  }

  // Sends what the socket takes at once, without a trip through the scheduler; the socket is in
  // non-blocking mode, so this never waits. would_block when the send buffer is full.
  std::size_t write_now(net::const_buffer buffer, boost::system::error_code& ec) {
    std::lock_guard lock(watch_mutex);
    return socket.write_some(buffer, ec);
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

  void end() {
    std::lock_guard lock(watch_mutex);
    in_progress = false;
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
};

net::awaitable<RequestOutcome<Response>> ClientState::exchange(std::uint16_t transaction_id, std::uint8_t unit_id,
                                                               const Request& request) {
  try {
    const auto fenced = fence_off_arrived();
    if (auto* ec = std::get_if<std::error_code>(&fenced)) co_return failure(*ec);
    const std::uint64_t fence = std::get<std::uint64_t>(fenced);
    // A request fits the send buffer almost always: it leaves at once, and only a remainder is awaited.
    boost::system::error_code now_ec;
    std::size_t sent = write_now(net::buffer(tx), now_ec);
    if (now_ec && now_ec != net::error::would_block) co_return failure(now_ec);
    while (sent < tx.size()) {
      if (expired()) co_return RequestTimeout{};
      auto [wec, n] = co_await async_write_some(net::buffer(tx.data() + sent, tx.size() - sent), use_tuple);
      sent += n;
      if (wec == net::error::operation_aborted) continue;  // the watchdog's cancel; the clock decides
      if (wec) co_return failure(wec);
    }
    for (;;) {
      const std::span<const std::uint8_t> pending(rx.data() + rx_begin, rx_end - rx_begin);
      auto header = decode_mbap_header(pending);
      if (auto* ec = std::get_if<std::error_code>(&header)) {
        // The stream is out of step: nothing buffered can be trusted.
        rx_begin = rx_end = 0;
        co_return failure(*ec);
      }
      if (auto* h = std::get_if<Decoded<MbapHeader>>(&header); h && pending.size() >= h->frame.frame_size()) {
        const auto& mbap = h->frame;
        const auto frame = pending.first(mbap.frame_size());
        const bool before_request = position_of_rx_begin() < fence;
        rx_begin += frame.size();
        if (before_request) continue;  // began arriving before the request went out: not its reply
        if (mbap.transaction_id != transaction_id) {
          // Behind ours (modulo 2^16): a late reply to a request that timed out. Drop it and read on.
          const auto behind = static_cast<std::uint16_t>(transaction_id - mbap.transaction_id);
          if (behind < 0x8000) continue;
          co_return fail<Response>(ProtocolErrc::UnexpectedTransactionId);
        }
        if (mbap.unit_id != unit_id) co_return fail<Response>(ProtocolErrc::UnitIdMismatch);
        auto decoded = decode_response(frame, request);
        if (auto* ec = std::get_if<std::error_code>(&decoded)) co_return failure(*ec);
        auto& body = std::get<Decoded<ResponseAdu>>(decoded).frame.body;
        if (auto* ex = std::get_if<ExceptionResponse>(&body)) co_return ex->code;
        co_return std::get<Response>(std::move(body));
      }
      // Need more: make room at the end, then read what has arrived.
      make_room();
      if (expired()) co_return RequestTimeout{};
      auto [rec, n] = co_await async_read_some(net::buffer(rx.data() + rx_end, rx.size() - rx_end), use_tuple);
      rx_end += n;
      received += n;
      if (rec == net::error::operation_aborted) continue;  // the watchdog's cancel; the clock decides
      if (rec == net::error::eof) co_return fail<Response>(ProtocolErrc::ConnectionClosed);
      if (rec) co_return failure(rec);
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
  auto state = state_;
  if (!state || !state->is_open()) co_return failure(make_error_code(std::errc::not_connected));
  const auto tid = ++state->last_transaction_id;
  state->tx.clear();
  if (auto ec = append_request(state->tx, tid, unit_id_, request)) co_return failure(ec);
  state->begin(detail::ClientState::Clock::now() + timeout);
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
  state_->rx_begin = state_->rx_end = 0;
  if (shutdown_ec) return unexpected(shutdown_ec.message());
  if (close_ec) return unexpected(close_ec.message());
  return Unit{};
}

}  // namespace kx::modbus::protocol
