#include <quorvane/async/async_mutex.hpp>

#include "support/pool.hpp"

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <future>
#include <vector>

using quorvane::async::AsyncMutex;
using quorvane::async::testing::Pool;
namespace net = boost::asio;
using namespace std::chrono_literals;

namespace {

// Lets every handler queued so far on this coroutine's loop run before it goes on. On a loop run by one thread the
// loop takes handlers in order, so a coroutine spawned just before has started, and parked wherever it waits.
net::awaitable<void> let_queued_work_run() {
  co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
}

}  // namespace

TEST(AsyncMutex, ExcludesAcrossWorkerThreadsWithoutLosingUpdates) {
  Pool pool(4);
  AsyncMutex mutex;
  // A non-atomic read-modify-write with a suspension inside: only exclusion keeps every increment.
  long counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  constexpr int tasks = 16;
  constexpr int rounds = 200;
  auto worker = [](AsyncMutex& mutex, long& counter, std::atomic<int>& inside,
                   std::atomic<bool>& overlapped) -> net::awaitable<void> {
    for (int i = 0; i < rounds; ++i) {
      auto guard = co_await mutex.lock();
      if (inside.fetch_add(1) != 0) overlapped = true;
      const long seen = counter;
      if (i % 16 == 0) {
        auto ex = co_await net::this_coro::executor;
        co_await net::post(ex, net::use_awaitable);
      }
      counter = seen + 1;
      inside.fetch_sub(1);
    }
  };
  std::vector<std::future<void>> done;
  for (int t = 0; t < tasks; ++t)
    done.push_back(net::co_spawn(pool.io(), worker(mutex, counter, inside, overlapped), net::use_future));
  for (auto& f : done) ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(counter, long{tasks} * rounds);
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrderAndHoldersDoNotBlockTheirThread) {
  Pool pool(1);  // one thread: a blocking lock would deadlock here
  AsyncMutex mutex;
  std::vector<int> order;
  std::vector<std::future<void>> waiters;
  pool.run([](AsyncMutex& mutex, std::vector<int>& order, std::vector<std::future<void>>& waiters)
               -> net::awaitable<void> {
    auto first = co_await mutex.lock();
    for (int i = 0; i < 5; ++i) {
      waiters.push_back(net::co_spawn(
          co_await net::this_coro::executor,
          [](AsyncMutex& mutex, std::vector<int>& order, int i) -> net::awaitable<void> {
            auto g = co_await mutex.lock();
            order.push_back(i);
          }(mutex, order, i),
          net::use_future));
      co_await let_queued_work_run();  // waiter i has parked before i + 1 arrives
    }
    EXPECT_TRUE(order.empty());
    first.unlock();
  }(mutex, order, waiters));
  for (auto& w : waiters) ASSERT_EQ(w.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(mutex.try_lock().owns_lock());
}

TEST(AsyncMutex, CancelledWaitLeavesTheLockUsable) {
  Pool pool(1);
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held.owns_lock());
  net::cancellation_signal cancel;
  auto waited = net::co_spawn(pool.io(), mutex.lock(), net::bind_cancellation_slot(cancel.slot(), net::use_future));
  // Queued after the wait's start on the pool's one thread: the wait has parked when it is cancelled.
  net::post(pool.io(), [&cancel] { cancel.emit(net::cancellation_type::terminal); });
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
  try {
    waited.get();
    ADD_FAILURE() << "the cancelled wait took the lock";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), net::error::operation_aborted);
  }
  held.unlock();
  // The cancelled waiter must not have taken the lock with it.
  EXPECT_TRUE(mutex.try_lock().owns_lock());
}
