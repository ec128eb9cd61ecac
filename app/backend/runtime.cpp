#include "runtime.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <string>

namespace quorvane {

std::size_t usable_cpu_count() {
  // The CPUs this process may run on, not those of the machine: a program confined to four of eight CPUs that
  // ran eight workers would have them preempt each other for nothing.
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

Runtime::Runtime(std::size_t threads)
    : pool_(static_cast<int>(std::max<std::size_t>(1, threads))), workers_(std::max<std::size_t>(1, threads)) {
  threads_.reserve(workers_ + 1);
  for (std::size_t i = 0; i < workers_; ++i) {
    threads_.emplace_back([pool = &pool_, i] {
      const std::string name = "quorvane-io-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      pool->run();
    });
  }
  threads_.emplace_back([loop = &events_] {
    pthread_setname_np(pthread_self(), "quorvane-events");
    loop->context.run();
  });
}

Runtime::~Runtime() {
  stop();
}

net::any_io_executor Runtime::executor() {
  return net::make_strand(pool_);
}

net::any_io_executor Runtime::master_executor() {
  return master_;
}

net::any_io_executor Runtime::events_executor() {
  return events_.context.get_executor();
}

void Runtime::stop() {
  pool_guard_.reset();
  pool_.stop();
  events_.guard.reset();
  events_.context.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

Runtime& runtime() {
  // Never destroyed: joining workers during static destruction could wait on a command forever.
  static Runtime* instance = new Runtime();
  return *instance;
}

}  // namespace quorvane
