#pragma once

// Start-up: the configuration thread and the fatal exits.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace quorvane {

/// The exit status of every start-up failure.
inline constexpr int startup_failure_status = 101;

/// 8 MiB: the configuration is built on a thread of its own with this stack; the main thread keeps
/// the executable's default.
inline constexpr std::size_t config_stack_size = 8 * 1024 * 1024;

/// A start-up failure; its text is what goes to standard error.
struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Runs `job` on a thread named "quorvane-config" with `stack_size` bytes of stack and waits until it
/// has finished. Throws StartupError "unable to create thread with 8MiB stack: {reason}" when the
/// thread cannot be made, and "the generated configuration failed during creation: {what}" when `job` throws.
void run_on_config_thread(const std::function<void()>& job, std::size_t stack_size = config_stack_size);

/// Raises the soft limit of open descriptors to the hard limit, as servers do, so that the slave's
/// connections are bounded by what the system allows rather than by the common default of 1024. Failing
/// to raise it changes nothing. Answers the soft limit now in force.
std::uint64_t raise_descriptor_limit();

/// Writes `text` and a line end to standard error and ends the process with `startup_failure_status`.
[[noreturn]] void fatal_startup(std::string_view text);

}  // namespace quorvane
