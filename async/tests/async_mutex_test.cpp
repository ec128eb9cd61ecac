#include <quorvane/async/async_mutex.hpp>

#include "support/pool.hpp"

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <mutex>
#include <vector>

using quorvane::async::AsyncMutex;
using quorvane::async::testing::Pool;
namespace net = boost::asio;
using namespace std::chrono_literals;

namespace {

net::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  net::steady_timer t(co_await net::this_coro::executor, d);
  co_await t.async_wait(net::use_awaitable);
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
  pool.run([](AsyncMutex& mutex, std::vector<int>& order) -> net::awaitable<void> {
    auto first = co_await mutex.lock();
    std::vector<std::future<void>> waiters;
    for (int i = 0; i < 5; ++i) {
      waiters.push_back(net::co_spawn(
          co_await net::this_coro::executor,
          [](AsyncMutex& mutex, std::vector<int>& order, int i) -> net::awaitable<void> {
            auto g = co_await mutex.lock();
            order.push_back(i);
          }(mutex, order, i),
          net::use_future));
      co_await sleep_for(5ms);  // let waiter i park before i + 1 arrives
    }
    EXPECT_TRUE(order.empty());
    first.unlock();
    co_await sleep_for(50ms);
  }(mutex, order));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(mutex.try_lock().owns_lock());
}

TEST(AsyncMutex, CancelledWaitLeavesTheLockUsable) {
  Pool pool(2);
  AsyncMutex mutex;
  const bool timed_out = pool.run([](AsyncMutex& mutex) -> net::awaitable<bool> {
    using namespace net::experimental::awaitable_operators;
    auto held = co_await mutex.lock();
    auto raced = co_await (mutex.lock() || sleep_for(20ms));
    held.unlock();
    // The cancelled waiter must not have taken the lock with it.
    auto again = mutex.try_lock();
    EXPECT_TRUE(again.owns_lock());
    co_return raced.index() == 1;
  }(mutex));
  EXPECT_TRUE(timed_out);
}
