#pragma once

// The multi-threaded asynchronous run time: one event loop run by one worker thread per CPU the process may use.
// Every command and every long-lived task of the back end runs there, each piece of work (a command, a connection)
// on a strand of its own, so its steps never run at the same time while any idle worker may take its next step:
// a connection whose worker is preempted (by another process, or by the window) is served by the next free
// worker instead of waiting for that one thread's turn. One more loop, run by a thread of its own, turns
// records into events for the pages: that work never delays an answer on a connection.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstddef>
#include <thread>
#include <vector>

namespace quorvane {

namespace net = boost::asio;

/// How many CPUs this process may run on (its affinity), the machine's count if that is unknown.
std::size_t usable_cpu_count();

/// max(2, usable CPUs): one worker per CPU the program may use.
std::size_t default_worker_count();

/// One event loop run by `threads` workers, and the events loop run by a thread of its own, until `stop` or
/// destruction. Thread-safe.
class Runtime {
 public:
  explicit Runtime(std::size_t threads = default_worker_count());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// A new strand on the workers' loop, for one new piece of work (a command, a connection): what runs on it
  /// runs one step at a time, each step on whichever worker is free.
  net::any_io_executor executor();
  /// The one strand of the master connection: the master commands and the client's socket live there.
  net::any_io_executor master_executor();
  /// The loop of the forwarders that turn log records into page events; no connection lives there.
  net::any_io_executor events_executor();
  /// The worker threads of `executor` (the events loop's thread is not counted).
  std::size_t thread_count() const noexcept { return workers_; }
  /// Stops every loop and joins the threads; later work is not run.
  void stop();

 private:
  struct Loop {
    Loop() : guard(context.get_executor()) {}
    net::io_context context{1};  // one thread runs it
    net::executor_work_guard<net::io_context::executor_type> guard;
  };
  // Shared by the workers: a loop per worker would tie each connection to one thread, and while that thread
  // waited for a CPU every connection on it waited too (the slave's tail latency under load).
  net::io_context pool_;
  net::executor_work_guard<net::io_context::executor_type> pool_guard_{pool_.get_executor()};
  net::strand<net::io_context::executor_type> master_{net::make_strand(pool_)};
  Loop events_;
  std::size_t workers_;
  std::vector<std::thread> threads_;
};

/// The program's one run time, started on first use (so no thread runs before the first command) and
/// kept until the process ends: commands in flight simply end with it.
Runtime& runtime();

}  // namespace quorvane
