#pragma once

#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <thread>

#include "runtime.hpp"

namespace quorvane::testing {

/// Holds `count` workers of `rt` until it goes, as long work elsewhere would: each waits in a task of its own,
/// and the constructor returns once all of them are waiting.
class BusyWorkers {
 public:
  BusyWorkers(Runtime& rt, std::size_t count) : release_(released_.get_future().share()) {
    std::atomic<std::size_t> waiting{0};
    for (std::size_t i = 0; i < count; ++i) {
      boost::asio::post(rt.executor(), [&waiting, release = release_] {
        waiting.fetch_add(1);
        release.wait();
      });
    }
    while (waiting.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~BusyWorkers() { released_.set_value(); }
  BusyWorkers(const BusyWorkers&) = delete;
  BusyWorkers& operator=(const BusyWorkers&) = delete;

 private:
  std::promise<void> released_;
  std::shared_future<void> release_;
};

}  // namespace quorvane::testing
