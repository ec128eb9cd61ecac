#pragma once

// The multi-threaded asynchronous run time: one io_context run by a pool of worker threads. Every
// command and every long-lived task of the back end runs on it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <thread>
#include <vector>

namespace quorvane {

namespace net = boost::asio;

/// max(2, hardware_concurrency) threads.
std::size_t default_worker_count();

/// An io_context with its worker threads; they run until `stop` or destruction. Thread-safe.
class Runtime {
 public:
  explicit Runtime(std::size_t threads = default_worker_count());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  net::io_context& context() noexcept { return context_; }
  net::any_io_executor executor() { return context_.get_executor(); }
  std::size_t thread_count() const noexcept { return threads_.size(); }
  /// Stops the context and joins the threads; later work is not run.
  void stop();

 private:
  net::io_context context_;
  net::executor_work_guard<net::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

/// The program's one run time, started on first use (so no thread runs before the first command) and
/// kept until the process ends: commands in flight simply end with it.
Runtime& runtime();

}  // namespace quorvane
