#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::updater {

/// The running process's arguments, argv[0] included, as the kernel keeps them (/proc/self/cmdline).
std::vector<std::string> current_arguments();

/// The running process's executable (/proc/self/exe). Read it before an update replaces the file: after
/// the rename the kernel reports the old file as "(deleted)".
std::filesystem::path current_executable();

/// Replaces the running process by `executable` (normally the possibly updated file that was running)
/// with `arguments` as its argv (argv[0] first) and the same environment; the process id stays.
/// Every descriptor above standard error is marked close-on-exec first, so the new program does not
/// inherit listening sockets or connections. Returns only when the exec failed, with the reason.
std::string restart_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

/// Ends the program at once with `code`, after flushing the C streams (other threads are not joined).
[[noreturn]] void exit_process(int code);

}  // namespace quorvane::updater
