#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>

namespace kx::modbus::testing {

/// Lowers the soft limit of open descriptors of this process to the lowest free descriptor plus `room` while it
/// lives (or until `restore`), so that a test reaches the limit with a few hundred connections. Not thread-safe.
class LoweredDescriptorLimit {
 public:
  explicit LoweredDescriptorLimit(int room) {
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit");
    const int lowest_free = ::dup(0);
    if (lowest_free < 0) throw std::runtime_error("dup");
    ::close(lowest_free);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free + room);
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("setrlimit");
  }
  ~LoweredDescriptorLimit() { restore(); }
  LoweredDescriptorLimit(const LoweredDescriptorLimit&) = delete;
  LoweredDescriptorLimit& operator=(const LoweredDescriptorLimit&) = delete;

  /// Gives the process its limit back.
  void restore() {
    if (restored_) return;
    setrlimit(RLIMIT_NOFILE, &saved_);
    restored_ = true;
  }

 private:
  rlimit saved_{};
  bool restored_ = false;
};

}  // namespace kx::modbus::testing
