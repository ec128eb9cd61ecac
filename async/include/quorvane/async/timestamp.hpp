#pragma once

#include <chrono>
#include <cstdint>

namespace quorvane::async {

/// Whole milliseconds from the Unix epoch to `t`, truncated; 0 for any moment before the epoch.
/// Pure and thread-safe.
std::uint64_t unix_millis(std::chrono::system_clock::time_point t) noexcept;

/// The timestamp of a record made now: `unix_millis` of the system clock. Thread-safe.
std::uint64_t now_unix_millis() noexcept;

}  // namespace quorvane::async
