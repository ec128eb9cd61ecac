#pragma once

#include <quorvane/async/detail/waiters.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quorvane::async {

namespace net = boost::asio;

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(net::any_io_executor ex) : executor(std::move(ex)) {}

  net::any_io_executor executor;
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t capacity = static_cast<std::size_t>(-1);  // values queued at most; beyond, sends are dropped
  std::uint64_t dropped = 0;                             // sends dropped for want of room, since last taken
  std::size_t senders = 1;
  bool open = true;                   // false once the receiver closed or went away
  Waiters<std::optional<T>> waiters;  // at most one: the receiver is unique

  void cancel_waiter(std::uint64_t id) {
    std::optional<Parked<std::optional<T>>> h;
    {
      std::lock_guard lock(mutex);
      h = waiters.take(id);
    }
    if (h) std::move(*h).complete(boost::system::error_code(net::error::operation_aborted), std::optional<T>());
  }

  void drop_sender() {
    std::optional<Parked<std::optional<T>>> h;
    {
      std::lock_guard lock(mutex);
      // A parked receiver means the queue is empty: the last sender leaving ends the stream.
      if (--senders == 0) h = waiters.take_front();
    }
    if (h) std::move(*h).complete(boost::system::error_code{}, std::optional<T>());
  }

  void close() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex);
      open = false;
      dropped.swap(queue);
    }
    // `dropped` dies here, outside the lock: an item's destructor may itself send or take locks.
  }
};

}  // namespace detail

template <class T>
class Receiver;
template <class T>
struct UnboundedChannel;
template <class T>
UnboundedChannel<T> make_unbounded_channel(net::any_io_executor executor,
                                           std::size_t capacity = static_cast<std::size_t>(-1));

/// The sending end of an unbounded channel. Copyable; every copy counts as a sender. Thread-safe: any number
/// of copies may send from any threads at once (one object is not meant to be assigned while in use elsewhere).
template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { add_ref(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      release();
      state_ = other.state_;
      add_ref();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  /// Queues `value` without waiting; false (the value is dropped) once the receiver is closed or gone. On a
  /// channel with a capacity, a value that finds the queue full is dropped and counted (`Receiver::take_dropped`),
  /// and the answer is still true: the receiver is there, it is only behind.
  bool send(T value) const { return push(std::move(value), true); }

  /// As `send`, but queued even beyond the capacity: for the rare value that a flood must not cost (one per
  /// producer's life, such as its closing record), so the bound grows by at most that many.
  bool send_past_capacity(T value) const { return push(std::move(value), false); }

  /// Queues every value of `values` in order under one lock, waking a waiting receiver at most once, and
  /// empties `values` (its capacity stays, for the next batch). Otherwise as `send`, value by value.
  bool send_all(std::vector<T>& values) const {
    if (values.empty()) return !is_closed();
    if (!state_) {
      values.clear();
      return false;
    }
    std::optional<detail::Parked<std::optional<T>>> h;
    std::optional<T> first;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->open) {
        values.clear();
        return false;
      }
      auto it = values.begin();
      h = state_->waiters.take_front();
      if (h) first.emplace(std::move(*it++));
      for (; it != values.end(); ++it) {
        if (state_->queue.size() < state_->capacity) {
          state_->queue.push_back(std::move(*it));
        } else {
          ++state_->dropped;
        }
      }
    }
    values.clear();
    if (h) std::move(*h).complete(boost::system::error_code{}, std::move(first));
    return true;
  }

  /// Whether the receiver has closed or gone away (a later send would return false).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->open;
  }

 private:
  template <class U>
  friend UnboundedChannel<U> make_unbounded_channel(net::any_io_executor executor, std::size_t capacity);

  bool push(T value, bool bounded) const {
    if (!state_) return false;
    std::optional<detail::Parked<std::optional<T>>> h;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->open) return false;
      h = state_->waiters.take_front();
      if (!h) {
        if (!bounded || state_->queue.size() < state_->capacity) {
          state_->queue.push_back(std::move(value));
        } else {
          ++state_->dropped;
        }
        return true;
      }
    }
    std::move(*h).complete(boost::system::error_code{}, std::optional<T>(std::move(value)));
    return true;
  }

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void add_ref() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (auto s = std::exchange(state_, nullptr)) s->drop_sender();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

/// The receiving end of an unbounded channel. Move-only; one coroutine awaits `recv` at a time. Its senders may
/// live on other threads; destroying the receiver closes the channel.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  /// The next value in send order; empty once every sender is gone and the queue is drained, or after
  /// `close()`. A cancelled wait throws operation_aborted and loses no value.
  net::awaitable<std::optional<T>> recv() {
    // A plain function, not a coroutine body (g++ 12 mishandles locals kept across a co_await here); a value
    // already queued is delivered through the executor like any other.
    return net::async_initiate<const net::use_awaitable_t<>&, void(boost::system::error_code, std::optional<T>)>(
        [state = state_](auto handler) {
          auto slot = net::get_associated_cancellation_slot(handler);
          if (!state) {
            detail::Parked<std::optional<T>>::make(std::move(handler), net::system_executor())
                .complete(boost::system::error_code{}, std::optional<T>());
            return;
          }
          std::unique_lock lock(state->mutex);
          if (!state->queue.empty() || !state->open || state->senders == 0) {
            std::optional<T> v;
            if (!state->queue.empty()) {
              v.emplace(std::move(state->queue.front()));
              state->queue.pop_front();
            }
            lock.unlock();
            detail::Parked<std::optional<T>>::make(std::move(handler), state->executor)
                .complete(boost::system::error_code{}, std::move(v));
            return;
          }
          const auto id =
              state->waiters.add(detail::Parked<std::optional<T>>::make(std::move(handler), state->executor));
          detail::on_cancel_withdraw(slot, state, id);
        },
        net::use_awaitable);
  }

  /// The next value if one is queued now, without waiting and without a trip through the executor; empty when
  /// the queue is empty (whether or not senders remain). A consumer drains a burst with it between `recv` waits.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return v;
  }

  /// Moves up to `max` queued values, oldest first, to the end of `out` under one lock, without waiting; answers
  /// how many. A consumer takes a whole burst with it.
  std::size_t try_recv_all(std::vector<T>& out, std::size_t max = static_cast<std::size_t>(-1)) {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    const std::size_t n = std::min(max, state_->queue.size());
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(std::move(state_->queue.front()));
      state_->queue.pop_front();
    }
    return n;
  }

  /// Every queued value at once, oldest first, without waiting: the queue itself, swapped out under the lock, so
  /// that no value is moved one by one. A consumer that keeps only part of a large burst lets the rest go outside
  /// the lock.
  std::deque<T> take_all() {
    std::deque<T> out;
    if (!state_) return out;
    std::lock_guard lock(state_->mutex);
    out.swap(state_->queue);
    return out;
  }

  /// How many sends a full queue has dropped since the last call; the count starts again at 0.
  std::uint64_t take_dropped() {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->dropped, 0);
  }

  /// Drops every queued value; later sends return false and `recv` answers empty.
  void close() {
    if (state_) state_->close();
  }

 private:
  template <class U>
  friend UnboundedChannel<U> make_unbounded_channel(net::any_io_executor executor, std::size_t capacity);

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ChannelState<T>> state_;
};

/// Both ends of a new channel, for `auto [tx, rx] = make_unbounded_channel<T>(ex);`.
template <class T>
struct UnboundedChannel {
  Sender<T> sender;
  Receiver<T> receiver;
};

/// Creates a multi-producer, single-consumer channel; `executor` completes waits whose awaiting coroutine names
/// no executor of its own. Unbounded unless `capacity` is given: then at most that many values wait in the
/// queue, and sends beyond it are dropped and counted (a producer we do not control must not grow memory
/// without bound while the consumer is slow).
template <class T>
UnboundedChannel<T> make_unbounded_channel(net::any_io_executor executor, std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(std::move(executor));
  state->capacity = capacity;
  return UnboundedChannel<T>{Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quorvane::async
