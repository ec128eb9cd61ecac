#include "runtime.hpp"

#include <algorithm>

namespace quorvane {

std::size_t default_worker_count() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

Runtime::Runtime(std::size_t threads) : context_(static_cast<int>(threads)), guard_(context_.get_executor()) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  guard_.reset();
  context_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

Runtime& runtime() {
  // Never destroyed: joining workers during static destruction could wait on a command forever.
  static Runtime* instance = new Runtime();
  return *instance;
}

}  // namespace quorvane
