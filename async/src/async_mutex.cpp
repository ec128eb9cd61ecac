#include <quorvane/async/async_mutex.hpp>

#include <quorvane/async/detail/waiters.hpp>

#include <boost/asio/async_result.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>

namespace quorvane::async {

namespace detail {

struct AsyncMutexState : std::enable_shared_from_this<AsyncMutexState> {
  std::mutex mutex;
  bool locked = false;
  Waiters<AsyncMutexGuard> waiters;

  bool try_lock() {
    std::lock_guard lock(mutex);
    if (locked) return false;
    locked = true;
    return true;
  }

  void unlock();
  void cancel_waiter(std::uint64_t id);
};

}  // namespace detail

void detail::AsyncMutexState::unlock() {
  std::optional<Parked<AsyncMutexGuard>> next;
  {
    std::lock_guard lock(mutex);
    next = waiters.take_front();
    // With a waiter the lock stays taken: it passes to that waiter, so nobody can barge in between.
    if (!next) locked = false;
  }
  if (next) std::move(*next).complete(boost::system::error_code{}, AsyncMutexGuard(shared_from_this()));
}

void detail::AsyncMutexState::cancel_waiter(std::uint64_t id) {
  std::optional<Parked<AsyncMutexGuard>> h;
  {
    std::lock_guard lock(mutex);
    h = waiters.take(id);
  }
  if (h) std::move(*h).complete(boost::system::error_code(net::error::operation_aborted), AsyncMutexGuard());
}

AsyncMutexGuard::AsyncMutexGuard(AsyncMutexGuard&& other) noexcept : state_(std::move(other.state_)) {}

AsyncMutexGuard& AsyncMutexGuard::operator=(AsyncMutexGuard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncMutexGuard::~AsyncMutexGuard() {
  unlock();
}

void AsyncMutexGuard::unlock() noexcept {
  if (auto s = std::exchange(state_, nullptr)) s->unlock();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::AsyncMutexState>()) {}

AsyncMutex::~AsyncMutex() = default;

AsyncMutexGuard AsyncMutex::try_lock() {
  return state_->try_lock() ? AsyncMutexGuard(state_) : AsyncMutexGuard();
}

net::awaitable<AsyncMutexGuard> AsyncMutex::lock() {
  // A plain function, not a coroutine body: the guard is made where the lock is granted, so a grant whose
  // coroutine never resumes still releases the lock when the handler is destroyed.
  return net::async_initiate<const net::use_awaitable_t<>&, void(boost::system::error_code, AsyncMutexGuard)>(
      [state = state_](auto handler) {
        auto slot = net::get_associated_cancellation_slot(handler);
        std::unique_lock lock(state->mutex);
        if (!state->locked) {
          state->locked = true;
          lock.unlock();
          detail::Parked<AsyncMutexGuard>::make(std::move(handler), net::system_executor())
              .complete(boost::system::error_code{}, AsyncMutexGuard(state));
          return;
        }
        const auto id =
            state->waiters.add(detail::Parked<AsyncMutexGuard>::make(std::move(handler), net::system_executor()));
        detail::on_cancel_withdraw(slot, state, id);
      },
      net::use_awaitable);
}

}  // namespace quorvane::async
