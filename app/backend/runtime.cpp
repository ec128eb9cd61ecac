#include "runtime.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace quorvane {

std::size_t usable_cpu_count() {
  // The CPUs this process may run on, not those of the machine: a program confined to four of eight CPUs that
  // ran eight loops would have its loops preempt each other, and a connection would wait a whole time slice
  // for its loop's turn.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return std::thread::hardware_concurrency();
}

std::size_t default_worker_count() {
  return std::max<std::size_t>(2, usable_cpu_count());
}

Runtime::Runtime(std::size_t threads) {
  threads = std::max<std::size_t>(1, threads);
  loops_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) loops_.push_back(std::make_unique<Loop>());
  threads_.reserve(threads + 3);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([loop = loops_[i].get(), i] {
      const std::string name = "quorvane-io-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      // A flood of masters keeps every connection loop busy on every CPU the program has. The threads a user waits
      // on (the window's, the page's, the commands' and the events') then come first when they wake: a command or a
      // click is answered at once, and the connections take every moment nobody else needs. Failing to lower the
      // priority changes nothing else.
      (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), connection_loop_niceness);
      loop->context.run();
    });
  }
  threads_.emplace_back([loop = &events_] {
    pthread_setname_np(pthread_self(), "quorvane-events");
    loop->context.run();
  });
  threads_.emplace_back([loop = &commands_] {
    pthread_setname_np(pthread_self(), "quorvane-command");
    loop->context.run();
  });
  threads_.emplace_back([loop = &master_] {
    pthread_setname_np(pthread_self(), "quorvane-master");
    loop->context.run();
  });
}

Runtime::~Runtime() {
  stop();
}

net::any_io_executor Runtime::executor() {
  const auto i = next_.fetch_add(1, std::memory_order_relaxed) % loops_.size();
  return loops_[i]->context.get_executor();
}

net::any_io_executor Runtime::master_executor() {
  return master_.context.get_executor();
}

net::any_io_executor Runtime::events_executor() {
  return events_.context.get_executor();
}

net::any_io_executor Runtime::command_executor() {
  return commands_.context.get_executor();
}

void Runtime::stop() {
  for (auto& loop : loops_) {
    loop->guard.reset();
    loop->context.stop();
  }
  for (Loop* loop : {&events_, &commands_, &master_}) {
    loop->guard.reset();
    loop->context.stop();
  }
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

Runtime& runtime() {
  // Never destroyed: joining workers during static destruction could wait on a command forever.
  static Runtime* instance = new Runtime();
  return *instance;
}

}  // namespace quorvane
