#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace quorvane::async {

namespace net = boost::asio;

namespace detail {
struct AsyncMutexState;
}

class AsyncMutex;

/// Ownership of a locked `AsyncMutex`; unlocks when destroyed or on `unlock()`. Move-only; not thread-safe
/// itself (one owner at a time), but it may be destroyed on any thread.
class AsyncMutexGuard {
 public:
  AsyncMutexGuard() = default;
  AsyncMutexGuard(AsyncMutexGuard&& other) noexcept;
  AsyncMutexGuard& operator=(AsyncMutexGuard&& other) noexcept;
  AsyncMutexGuard(const AsyncMutexGuard&) = delete;
  AsyncMutexGuard& operator=(const AsyncMutexGuard&) = delete;
  ~AsyncMutexGuard();

  /// Whether this guard still holds the lock.
  bool owns_lock() const noexcept { return state_ != nullptr; }
  /// Releases the lock early; later calls and the destructor do nothing.
  void unlock() noexcept;

 private:
  friend class AsyncMutex;
  friend struct detail::AsyncMutexState;
  explicit AsyncMutexGuard(std::shared_ptr<detail::AsyncMutexState> state) noexcept : state_(std::move(state)) {}
  std::shared_ptr<detail::AsyncMutexState> state_;
};

/// A mutual-exclusion lock that a coroutine awaits without blocking its worker thread. Waiters are served
/// first come, first served; the lock passes straight to the next waiter on unlock. Thread-safe: lock and
/// unlock from any thread of a multi-threaded io_context. Not recursive.
class AsyncMutex {
 public:
  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  ~AsyncMutex();

  /// Waits until the lock is free and takes it; the guard unlocks. A cancelled wait throws operation_aborted
  /// and leaves the lock untouched.
  net::awaitable<AsyncMutexGuard> lock();
  /// Takes the lock if it is free at once; an empty guard otherwise.
  AsyncMutexGuard try_lock();

 private:
  std::shared_ptr<detail::AsyncMutexState> state_;
};

}  // namespace quorvane::async
