/*
 * Implements a one-sender, one-receiver boolean watch signal on a WatchState that both ends share,
 * guarded by its std::mutex. Each send stores the value and bumps a version, and the receiver
 * compares that version with the one it last marked seen, so changed() reports either an unseen
 * send or the sender's end. The sender's closed() parks waits that finish when the receiver goes
 * away. Every wake takes the parked handler out under the lock and completes it after the lock is
 * released, posted to its executor. A cancellation withdraws its own entry by id and completes it
 * with operation_aborted.
 */
#include <quorvane/async/watch_signal.hpp>

#include <quorvane/async/detail/waiters.hpp>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <mutex>
#include <vector>

namespace quorvane::async {

namespace detail {

struct WatchState {
  explicit WatchState(net::any_io_executor ex) : executor(std::move(ex)) {}

  net::any_io_executor executor;
  std::mutex mutex;
  bool value = false;
  std::uint64_t version = 0;  // bumped by every send
  std::uint64_t seen = 0;     // the version the receiver last marked seen
  // Both flags start true and only ever turn false: each end clears its own flag when it is
  // destroyed or move-assigned over.
  bool sender_alive = true;
  bool receiver_alive = true;
  Waiters<bool> waiters;     // the receiver's wait for a change
  Waiters<> closed_waiters;  // the sender's waits for the receiver's end

  // Runs from the hook set in changed(); if a send or the sender's end took the entry first, take
  // finds nothing, so the wait is never completed twice.
  void cancel_waiter(std::uint64_t id) {
    std::optional<Parked<bool>> h;
    {
      std::lock_guard lock(mutex);
      h = waiters.take(id);
    }
    if (h) std::move(*h).complete(boost::system::error_code(net::error::operation_aborted), false);
  }

  void cancel_closed_waiter(std::uint64_t id) {
    std::optional<Parked<>> h;
    {
      std::lock_guard lock(mutex);
      h = closed_waiters.take(id);
    }
    if (h) std::move(*h).complete(boost::system::error_code(net::error::operation_aborted));
  }
};

}  // namespace detail

namespace {

// Wakes a parked changed() with whether a send is still unseen: with version 3 and seen 2 it
// answers true even though the sender is gone, so the last value is not lost.
void drop_sender(const std::shared_ptr<detail::WatchState>& s) {
  std::optional<detail::Parked<bool>> h;
  bool unseen = false;
  {
    std::lock_guard lock(s->mutex);
    s->sender_alive = false;
    unseen = s->version != s->seen;
    h = s->waiters.take_front();
  }
  if (h) std::move(*h).complete(boost::system::error_code{}, unseen);
}

// Any number of closed() waits may be parked, so all of them are collected under the lock and
// completed only after it is released.
void drop_receiver(const std::shared_ptr<detail::WatchState>& s) {
  std::vector<detail::Parked<>> closed;
  {
    std::lock_guard lock(s->mutex);
    s->receiver_alive = false;
    while (auto h = s->closed_waiters.take_front()) closed.push_back(std::move(*h));
  }
  for (auto& h : closed) std::move(h).complete(boost::system::error_code{});
}

}  // namespace

WatchSender& WatchSender::operator=(WatchSender&& other) noexcept {
  if (this != &other) {
    if (state_) drop_sender(state_);
    state_ = std::move(other.state_);
  }
  return *this;
}

WatchSender::~WatchSender() {
  if (state_) drop_sender(state_);
}

// The version rises on every send, even one that repeats the current value, so the receiver still
// sees a change.
bool WatchSender::send(bool value) {
  if (!state_) return false;
  std::optional<detail::Parked<bool>> h;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->value = value;
    ++state_->version;
    h = state_->waiters.take_front();
  }
  if (h) std::move(*h).complete(boost::system::error_code{}, true);
  return true;
}

net::awaitable<void> WatchSender::closed() {
  return net::async_initiate<const net::use_awaitable_t<>&, void(boost::system::error_code)>(
      [state = state_](auto handler) {
        auto slot = net::get_associated_cancellation_slot(handler);
        std::unique_lock lock(state->mutex);
        // Checked under the same lock that parks the wait, so the receiver cannot go away between
        // the check and the add.
        if (!state->receiver_alive) {
          lock.unlock();
          detail::Parked<>::make(std::move(handler), state->executor).complete(boost::system::error_code{});
          return;
        }
        const auto id = state->closed_waiters.add(detail::Parked<>::make(std::move(handler), state->executor));
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<detail::WatchState>(state), id](net::cancellation_type) {
            if (auto s = weak.lock()) s->cancel_closed_waiter(id);
          });
        }
      },
      net::use_awaitable);
}

WatchReceiver& WatchReceiver::operator=(WatchReceiver&& other) noexcept {
  if (this != &other) {
    if (state_) drop_receiver(state_);
    state_ = std::move(other.state_);
  }
  return *this;
}

WatchReceiver::~WatchReceiver() {
  if (state_) drop_receiver(state_);
}

// Must not be called on a moved-from receiver, whose state is null.
bool WatchReceiver::borrow_and_update() {
  std::lock_guard lock(state_->mutex);
  state_->seen = state_->version;
  return state_->value;
}

net::awaitable<bool> WatchReceiver::changed() {
  return net::async_initiate<const net::use_awaitable_t<>&, void(boost::system::error_code, bool)>(
      [state = state_](auto handler) {
        auto slot = net::get_associated_cancellation_slot(handler);
        std::unique_lock lock(state->mutex);
        // Answers at once when a send is unseen or the sender is gone; the answer is only whether
        // a send is unseen, so a gone sender with nothing pending gives false.
        if (state->version != state->seen || !state->sender_alive) {
          const bool unseen = state->version != state->seen;
          lock.unlock();
          detail::Parked<bool>::make(std::move(handler), state->executor).complete(boost::system::error_code{}, unseen);
          return;
        }
        const auto id = state->waiters.add(detail::Parked<bool>::make(std::move(handler), state->executor));
        detail::on_cancel_withdraw(slot, state, id);
      },
      net::use_awaitable);
}

WatchSignal make_watch_signal(net::any_io_executor executor) {
  auto state = std::make_shared<detail::WatchState>(std::move(executor));
  return WatchSignal{WatchSender(state), WatchReceiver(state)};
}

// Each pass marks the latest value seen before it waits, so a false send just loops again, a true
// send returns on the next pass, and the sender's end with nothing unseen returns through the
// false answer.
net::awaitable<void> wait_until_true_or_closed(WatchReceiver& receiver) {
  for (;;) {
    if (receiver.borrow_and_update()) co_return;
    // g++ 12 miscompiles a co_await inside an if condition; keep each co_await in a statement of its own.
    const bool unseen = co_await receiver.changed();
    if (!unseen) co_return;
  }
}

}  // namespace quorvane::async
