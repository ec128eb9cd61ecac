/*
 * Tests the channel from make_unbounded_channel: copyable senders and a receiver whose recv yields
 * an optional that is empty once every sender is gone and the queue is drained. The tests cover
 * many producer threads, the last sender leaving while the receiver is parked, closing from the
 * receiver's side, cancelled receives, non-waiting try_recv, and a capacity that drops and counts
 * overflow. Values are sent from plain threads and received on a Pool's loop.
 */
#include <quorvane/async/unbounded_channel.hpp>

#include "support/pool.hpp"

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <thread>
#include <vector>

using quorvane::async::make_unbounded_channel;
using quorvane::async::testing::Pool;
namespace net = boost::asio;
using namespace std::chrono_literals;

TEST(UnboundedChannel, DeliversEverythingFromManyThreadsInPerSenderOrderThenEnds) {
  Pool pool(4);
  // Each value carries its sender's index and a sequence number, so the receiver can check order
  // per sender.
  auto [tx, rx] = make_unbounded_channel<std::pair<int, int>>(pool.executor());
  constexpr int threads = 4;
  constexpr int per_thread = 5000;
  std::vector<std::thread> producers;
  for (int t = 0; t < threads; ++t) {
    producers.emplace_back([sender = tx, t] {
      for (int i = 0; i < per_thread; ++i) ASSERT_TRUE(sender.send({t, i}));
    });
  }
  { auto gone = std::move(tx); }  // only the producers' copies remain
  const auto received = pool.run([](auto& rx) -> net::awaitable<std::vector<int>> {
    std::vector<int> next(threads, 0);
    int count = 0;
    for (;;) {
      auto v = co_await rx.recv();
      if (!v) break;
      // next[t] is the sequence number expected next from sender t, so any gap or swap within one
      // sender fails.
      EXPECT_EQ(v->second, next[v->first]) << "sender " << v->first << " out of order";
      next[v->first] = v->second + 1;
      ++count;
    }
    co_return std::vector<int>{count};
  }(rx));
  for (auto& p : producers) p.join();
  EXPECT_EQ(received.front(), threads * per_thread);
}

TEST(UnboundedChannel, WaitingReceiverWakesWhenLastSenderDiesOnAnotherThread) {
  Pool pool(2);
  auto [tx, rx] = make_unbounded_channel<int>(pool.executor());
  auto sender = std::make_unique<decltype(tx)>(std::move(tx));
  std::thread killer([&] {
    std::this_thread::sleep_for(50ms);  // the receiver is parked by now
    sender.reset();
  });
  // The ten-second limit makes Pool::run throw on a missed wake-up instead of hanging the test.
  const auto got = pool.run(rx.recv(), std::chrono::seconds(10));
  killer.join();
  EXPECT_FALSE(got.has_value());
}

TEST(UnboundedChannel, QueuedValuesOutliveTheSendersButNotTheReceiver) {
  Pool pool(1);
  auto [tx, rx] = make_unbounded_channel<std::string>(pool.executor());
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(tx.send("b"));
  // Values queued by senders that have since left stay deliverable: the drain gets all three in
  // order, then the empty optional.
  auto copy = tx;
  { auto gone = std::move(tx); }
  EXPECT_TRUE(copy.send("c"));
  { auto gone = std::move(copy); }
  const auto drained = pool.run([](auto& rx) -> net::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    for (;;) {
      auto v = co_await rx.recv();
      if (!v) break;
      out.push_back(*v);
    }
    co_return out;
  }(rx));
  EXPECT_EQ(drained, (std::vector<std::string>{"a", "b", "c"}));

  auto [tx2, rx2] = make_unbounded_channel<int>(pool.executor());
  EXPECT_TRUE(tx2.send(1));
  // Closing from the receiver's side makes later sends fail and is_closed report true. The value
  // queued before the close is not received.
  rx2.close();
  EXPECT_FALSE(tx2.send(2));
  EXPECT_TRUE(tx2.is_closed());
  EXPECT_FALSE(pool.run(rx2.recv()));

  auto [tx3, rx3] = make_unbounded_channel<int>(pool.executor());
  { auto gone = std::move(rx3); }
  EXPECT_FALSE(tx3.send(1));
}

TEST(UnboundedChannel, CancelledRecvLosesNoValue) {
  Pool pool(2);
  auto [tx, rx] = make_unbounded_channel<int>(pool.executor());
  const auto got = pool.run([](auto& tx, auto& rx) -> net::awaitable<std::optional<int>> {
    using namespace net::experimental::awaitable_operators;
    net::steady_timer t(co_await net::this_coro::executor, 20ms);
    // The timer wins the race and cancels recv. The value sent afterwards must reach the next recv
    // and not be lost to the cancelled one.
    auto raced = co_await (rx.recv() || t.async_wait(net::use_awaitable));
    EXPECT_EQ(raced.index(), 1u);
    tx.send(7);
    co_return co_await rx.recv();
  }(tx, rx));
  EXPECT_EQ(got, 7);
}

TEST(UnboundedChannel, TryRecvTakesWhatIsQueuedWithoutWaitingAndMixesWithRecv) {
  Pool pool(2);
  auto [tx, rx] = make_unbounded_channel<int>(pool.executor());
  EXPECT_EQ(rx.try_recv(), std::nullopt);  // empty, senders alive: no wait either
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(tx.send(i));
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(pool.run(rx.recv()), 3);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  ASSERT_TRUE(tx.send(4));
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv(), 4);  // a value queued before the last sender left is still delivered
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_EQ(pool.run(rx.recv()), std::nullopt);
}

// A producer we do not control against a reader that has stopped: the queue holds at most the capacity, the rest
// is counted, and senders still learn that the receiver is there. Batches keep their order and wake a parked
// receiver with their first value.
TEST(UnboundedChannel, ACapacityBoundsTheQueueAndCountsWhatItDrops) {
  Pool pool(2);
  // Capacity 100: of 150 batch values and 30 single sends, the first 100 are queued and the other
  // 80 are counted as dropped. Every send still returns true because the receiver is alive.
  auto [tx, rx] = make_unbounded_channel<int>(pool.executor(), 100);
  std::vector<int> batch;
  for (int i = 0; i < 150; ++i) batch.push_back(i);
  EXPECT_TRUE(tx.send_all(batch));
  // send_all leaves the batch it is given empty.
  EXPECT_TRUE(batch.empty());
  for (int i = 150; i < 180; ++i) EXPECT_TRUE(tx.send(i));
  std::vector<int> got;
  // try_recv_all takes at most the given count: 60, then the remaining 40, then nothing.
  EXPECT_EQ(rx.try_recv_all(got, 60), 60u);
  EXPECT_EQ(rx.try_recv_all(got), 40u);
  EXPECT_EQ(rx.try_recv_all(got), 0u);
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i);
  // take_dropped returns the count and resets it, so a second call gives 0.
  EXPECT_EQ(rx.take_dropped(), 80u);
  EXPECT_EQ(rx.take_dropped(), 0u);

  // A parked receiver gets a batch's first value at once; the rest wait, in order.
  auto first = net::co_spawn(pool.executor(), rx.recv(), net::use_future);
  // The pause lets the spawned recv park before the batch arrives.
  std::this_thread::sleep_for(50ms);
  batch = {7, 8, 9};
  EXPECT_TRUE(tx.send_all(batch));
  EXPECT_EQ(first.get(), std::optional<int>(7));
  got.clear();
  EXPECT_EQ(rx.try_recv_all(got), 2u);
  EXPECT_EQ(got, (std::vector<int>{8, 9}));

  rx.close();
  batch = {1};
  EXPECT_FALSE(tx.send_all(batch));
  EXPECT_FALSE(tx.send(1));
}
