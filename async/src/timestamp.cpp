/*
 * Converts system-clock time points to truncated Unix milliseconds, clamping moments before the
 * epoch to 0, and stamps the current time that way.
 */
#include <quorvane/async/timestamp.hpp>

namespace quorvane::async {

std::uint64_t unix_millis(std::chrono::system_clock::time_point t) noexcept {
  const auto since_epoch = t.time_since_epoch();
  // Keeps the unsigned cast below from wrapping a negative count.
  if (since_epoch.count() < 0) return 0;
  // seconds × 1000 + nanoseconds ÷ 1,000,000: truncation, never rounding up.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::uint64_t now_unix_millis() noexcept {
  return unix_millis(std::chrono::system_clock::now());
}

}  // namespace quorvane::async
