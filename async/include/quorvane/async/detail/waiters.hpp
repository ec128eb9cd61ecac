#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace quorvane::async::detail {

namespace net = boost::asio;

/// One parked wait: the completion handler and the executor it must be resumed on.
template <class... Args>
struct Parked {
  net::any_io_executor executor;
  net::any_completion_handler<void(boost::system::error_code, Args...)> handler;

  /// Takes `handler` and its associated executor (`fallback` when it names none).
  template <class Handler>
  static Parked make(Handler&& handler, const net::any_io_executor& fallback) {
    net::any_io_executor ex = net::get_associated_executor(handler, fallback);
    return Parked{std::move(ex), std::forward<Handler>(handler)};
  }

  /// Completes the wait later on its executor, never inside the caller: a waker may run where the awaiting
  /// coroutine's executor runs too, and must not resume that coroutine within its own call.
  void complete(boost::system::error_code ec, Args... args) && {
    auto ex = executor;
    // The cancellation hook may stay in the slot until the coroutine's next operation replaces it; it holds only
    // a weak reference and an id that is gone by now, so a late cancellation finds nothing to do.
    net::post(ex,
              [h = std::move(handler), ec, ... a = std::move(args)]() mutable { std::move(h)(ec, std::move(a)...); });
  }
};

/// Parked waits of one wait point, in arrival order, each with an id so that a cancellation finds its own entry.
/// Not thread-safe: the owning state guards it with its own lock.
template <class... Args>
class Waiters {
 public:
  std::uint64_t add(Parked<Args...> parked) {
    const auto id = next_id_++;
    entries_.push_back(Entry{id, std::move(parked)});
    return id;
  }

  std::optional<Parked<Args...>> take_front() {
    if (entries_.empty()) return std::nullopt;
    auto p = std::move(entries_.front().parked);
    entries_.pop_front();
    return p;
  }

  std::optional<Parked<Args...>> take(std::uint64_t id) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->id == id) {
        auto p = std::move(it->parked);
        entries_.erase(it);
        return p;
      }
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    std::uint64_t id;
    Parked<Args...> parked;
  };
  std::deque<Entry> entries_;
  std::uint64_t next_id_ = 0;
};

/// Lets a cancellation of the awaiting operation (for example the losing side of `||`) withdraw entry `id`:
/// `state->cancel_waiter(id)` takes the entry under the state's lock and completes it with operation_aborted,
/// unless a waker took it first. `slot` is the handler's cancellation slot, taken before the handler was parked.
template <class Slot, class State>
void on_cancel_withdraw(Slot slot, const std::shared_ptr<State>& state, std::uint64_t id) {
  if (slot.is_connected()) {
    slot.assign([weak = std::weak_ptr<State>(state), id](net::cancellation_type) {
      if (auto s = weak.lock()) s->cancel_waiter(id);
    });
  }
}

}  // namespace quorvane::async::detail
