#pragma once

// The multi-threaded asynchronous run time: one event loop (io_context) per worker thread. The connections and
// the long-lived tasks of the back end run on them; whatever works on one connection stays on the loop that
// connection lives on, so its requests never cross threads, while different connections run at the same time on
// different threads. Three more loops, each run by a thread of its own and used by no slave connection: one turns
// records into events for the pages, so that work never delays an answer on a connection's loop; one runs the
// page's commands but the master's; one is the master's, where its commands run and its socket lives. So neither a
// command nor the master's polls wait behind a flood of requests on the slave's loops.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace quorvane {

namespace net = boost::asio;

/// How many CPUs this process may run on (its affinity), the machine's count if that is unknown.
std::size_t usable_cpu_count();

/// max(2, usable CPUs) threads: one loop per CPU the program may use.
std::size_t default_worker_count();

/// How much the connection loops' threads yield to the program's other threads (a nice value above theirs).
inline constexpr int connection_loop_niceness = 4;

/// `threads` event loops, each run by a thread of its own until `stop` or destruction. Thread-safe.
class Runtime {
 public:
  explicit Runtime(std::size_t threads = default_worker_count());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// The loops in turn: new work (a command, a connection) goes to the next one.
  net::any_io_executor executor();
  /// The loop of the master connection: the master commands and the client's socket live there, and no slave
  /// connection.
  net::any_io_executor master_executor();
  /// The loop of the forwarders that turn log records into page events; no connection lives there.
  net::any_io_executor events_executor();
  /// The loop of the page's commands that work on no connection of their own; no connection lives there.
  net::any_io_executor command_executor();
  /// The worker threads, one per loop of `executor` (the events, command and master loops' threads are not counted).
  std::size_t thread_count() const noexcept { return loops_.size(); }
  /// Stops every loop and joins the threads; later work is not run.
  void stop();

 private:
  struct Loop {
    Loop() : guard(context.get_executor()) {}
    net::io_context context{1};  // one thread runs it
    net::executor_work_guard<net::io_context::executor_type> guard;
  };
  std::vector<std::unique_ptr<Loop>> loops_;
  Loop events_;
  Loop commands_;
  Loop master_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
};

/// The program's one run time, started on first use (so no thread runs before the first command) and
/// kept until the process ends: commands in flight simply end with it.
Runtime& runtime();

}  // namespace quorvane
