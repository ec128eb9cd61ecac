#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

namespace quorvane::async {

namespace net = boost::asio;

namespace detail {
struct WatchState;
}

struct WatchSignal;

/// The one sending end of a boolean watch signal. Move-only; `send` may be called from any thread, and
/// dropping the sender wakes the receiver.
class WatchSender {
 public:
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept;
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender();

  /// Stores `value` as the latest value and wakes the receiver; false (nothing stored) once the receiver is gone.
  bool send(bool value);
  /// Completes once the receiving end is gone (at once if it is already): the owner of the receiver has done with
  /// the signal. Any number may wait; a cancelled wait throws operation_aborted.
  net::awaitable<void> closed();

 private:
  friend WatchSignal make_watch_signal(net::any_io_executor executor);
  explicit WatchSender(std::shared_ptr<detail::WatchState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::WatchState> state_;
};

/// The one receiving end of a boolean watch signal: sees the latest value, not every value. Move-only; one
/// coroutine waits on it at a time, while its sender may act from other threads.
class WatchReceiver {
 public:
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&& other) noexcept;
  WatchReceiver(const WatchReceiver&) = delete;
  WatchReceiver& operator=(const WatchReceiver&) = delete;
  ~WatchReceiver();

  /// The latest value, marking it seen.
  bool borrow_and_update();
  /// Waits until a value not yet seen is sent (true) or the sender is gone (false); does not mark it seen.
  /// A value sent before the sender went away still answers true. A cancelled wait throws operation_aborted.
  net::awaitable<bool> changed();

 private:
  friend WatchSignal make_watch_signal(net::any_io_executor executor);
  explicit WatchReceiver(std::shared_ptr<detail::WatchState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::WatchState> state_;
};

/// Both ends of a new signal, for `auto [tx, rx] = make_watch_signal(ex);`.
struct WatchSignal {
  WatchSender sender;
  WatchReceiver receiver;
};

/// Creates a boolean watch signal holding false; `executor` completes waits whose coroutine names none.
WatchSignal make_watch_signal(net::any_io_executor executor);

/// Completes once true has been sent or the sender is gone, whichever comes first (true already held counts).
/// The shutdown wait of a server; cancellable.
net::awaitable<void> wait_until_true_or_closed(WatchReceiver& receiver);

}  // namespace quorvane::async
