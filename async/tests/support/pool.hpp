#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvane::async::testing {

namespace net = boost::asio;

/// An io_context run by several threads; joins on destruction.
class Pool {
 public:
  explicit Pool(int threads = 4) : guard_(io_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Pool() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  net::io_context& io() { return io_; }
  net::any_io_executor executor() { return io_.get_executor(); }

  /// Runs `task` on the pool and waits for its result; throws if it takes longer than `limit`.
  template <class T>
  T run(net::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto future = net::co_spawn(io_, std::move(task), net::use_future);
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish in time");
    return future.get();
  }

 private:
  net::io_context io_;
  net::executor_work_guard<net::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace quorvane::async::testing
