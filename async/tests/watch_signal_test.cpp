/*
 * Tests the watch signal from make_watch_signal: a sender and a receiver sharing one bool, of
 * which only the latest value is kept. wait_until_true_or_closed ends when true is seen or the
 * sender is gone. changed reports an unseen value or the sender's exit, and the sender's closed
 * waits for the receiver's end. The waits are checked across threads and under cancellation by a
 * racing timer.
 */
#include <quorvane/async/watch_signal.hpp>

#include "support/pool.hpp"

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <thread>

using quorvane::async::make_watch_signal;
using quorvane::async::wait_until_true_or_closed;
using quorvane::async::testing::Pool;
namespace net = boost::asio;
using namespace std::chrono_literals;

TEST(WatchSignal, ShutdownWaitEndsOnTrueFromAnotherThreadButNotOnFalse) {
  Pool pool(2);
  auto [tx, rx] = make_watch_signal(pool.executor());
  std::atomic<bool> finished{false};
  auto done = net::co_spawn(
      pool.io(),
      [](auto& rx, std::atomic<bool>& finished) -> net::awaitable<void> {
        co_await wait_until_true_or_closed(rx);
        finished = true;
      }(rx, finished),
      net::use_future);
  // The sleeps give the waiting coroutine time to park, so the false sent next reaches a wait that
  // is already running and must be ignored.
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(tx.send(false));
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(finished) << "a false value must not end the wait";
  EXPECT_TRUE(tx.send(true));
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(finished);
}

TEST(WatchSignal, ShutdownWaitEndsWhenTheSenderIsDroppedOrTrueWasAlreadySent) {
  Pool pool(2);
  {
    auto [tx, rx] = make_watch_signal(pool.executor());
    auto sender = std::make_unique<decltype(tx)>(std::move(tx));
    // The sender dies on another thread while the wait is parked, and that alone must end the
    // wait.
    std::thread dropper([&] {
      std::this_thread::sleep_for(30ms);
      sender.reset();
    });
    pool.run(wait_until_true_or_closed(rx), 10s);
    dropper.join();
  }
  {
    auto [tx, rx] = make_watch_signal(pool.executor());
    // A true sent before the wait starts still ends it, since the value is already stored when the
    // wait begins.
    tx.send(true);
    pool.run(wait_until_true_or_closed(rx), 10s);
  }
}

TEST(WatchSignal, ChangedReportsUnseenValuesThenTheSendersExit) {
  Pool pool(1);
  auto [tx, rx] = make_watch_signal(pool.executor());
  EXPECT_FALSE(rx.borrow_and_update());
  tx.send(true);
  tx.send(false);  // only the latest value is kept
  // changed returns true because the latest value is unseen; borrow_and_update then marks it seen
  // and reads false.
  EXPECT_TRUE(pool.run(rx.changed()));
  EXPECT_FALSE(rx.borrow_and_update());
  { auto gone = std::move(tx); }
  // With the sender gone and nothing unseen, changed returns false.
  EXPECT_FALSE(pool.run(rx.changed()));

  auto [tx2, rx2] = make_watch_signal(pool.executor());
  { auto gone = std::move(rx2); }
  // Sending with the receiver gone returns false.
  EXPECT_FALSE(tx2.send(true));
}

TEST(WatchSignal, ShutdownWaitHonoursCancellation) {
  Pool pool(2);
  auto [tx, rx] = make_watch_signal(pool.executor());
  const auto winner = pool.run([](auto& rx) -> net::awaitable<std::size_t> {
    using namespace net::experimental::awaitable_operators;
    net::steady_timer t(co_await net::this_coro::executor, 20ms);
    // The timer wins after 20ms and cancels the wait. The send afterwards still returns true, so
    // the cancellation did not end the receiver's side.
    auto raced = co_await (wait_until_true_or_closed(rx) || t.async_wait(net::use_awaitable));
    co_return raced.index();
  }(rx));
  EXPECT_EQ(winner, 1u);
  EXPECT_TRUE(tx.send(true));
}

TEST(WatchSignal, ClosedWaitsForTheReceiversEndAndHonoursCancellation) {
  Pool pool(2);
  {
    auto [tx, rx] = make_watch_signal(pool.executor());
    auto receiver = std::make_unique<decltype(rx)>(std::move(rx));
    auto closed = net::co_spawn(pool.io(), tx.closed(), net::use_future);
    // The receiver is alive, so the wait goes on: a value sent meanwhile still reaches it.
    EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout);
    EXPECT_TRUE(tx.send(true));
    EXPECT_TRUE(receiver->borrow_and_update());
    // The receiver is destroyed on another thread, which must wake the closed wait running on the
    // pool.
    std::thread dropper([&] { receiver.reset(); });
    ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
    closed.get();
    dropper.join();
    pool.run(tx.closed(), 10s);  // gone already: at once
  }
  {
    auto [tx, rx] = make_watch_signal(pool.executor());
    const auto winner = pool.run([](auto& tx) -> net::awaitable<std::size_t> {
      using namespace net::experimental::awaitable_operators;
      net::steady_timer t(co_await net::this_coro::executor, 20ms);
      // The same race from the sender's side: cancelling closed must leave the receiver counted as
      // present.
      auto raced = co_await (tx.closed() || t.async_wait(net::use_awaitable));
      co_return raced.index();
    }(tx));
    EXPECT_EQ(winner, 1u);
    EXPECT_TRUE(tx.send(true)) << "the receiver is still there";
  }
}
