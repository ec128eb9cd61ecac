#include "runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <string>

namespace quorvane {

std::size_t default_worker_count() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

Runtime::Runtime(std::size_t threads) {
  threads = std::max<std::size_t>(1, threads);
  loops_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) loops_.push_back(std::make_unique<Loop>());
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([loop = loops_[i].get(), i] {
      const std::string name = "quorvane-io-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      loop->context.run();
    });
  }
}

Runtime::~Runtime() {
  stop();
}

net::any_io_executor Runtime::executor() {
  const auto i = next_.fetch_add(1, std::memory_order_relaxed) % loops_.size();
  return loops_[i]->context.get_executor();
}

net::any_io_executor Runtime::master_executor() {
  return loops_.front()->context.get_executor();
}

void Runtime::stop() {
  for (auto& loop : loops_) {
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
