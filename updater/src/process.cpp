/*
 * Linux process helpers built on /proc and exec: reading this process's arguments and executable
 * path, replacing the running image with a fresh start, and ending the process. restart_process
 * flushes stdio and marks every descriptor above 2 close-on-exec before execv, so the new image
 * keeps only standard input, output and error. It returns only when exec fails, with the reason as
 * text.
 */
#include "quorvane/updater/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quorvane::updater {
namespace {

void mark_descriptors_close_on_exec() {
#ifdef CLOSE_RANGE_CLOEXEC
  // One call flags descriptors 3 and up; the table walk below runs when the header lacks the flag
  // or the kernel rejects the call.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  // Older kernels: walk the table.
  const long max = ::sysconf(_SC_OPEN_MAX);
  // When sysconf reports no limit, descriptors below 1024 are walked.
  for (int fd = 3; fd < (max > 0 ? max : 1024); ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

std::vector<std::string> current_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // The file holds each argument ended by a NUL, so "app\0--x\0" gives {"app", "--x"}; an
  // unreadable file yields no arguments.
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::filesystem::path current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : path;
}

std::string restart_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  // With no arguments at all, the executable path serves as argv[0].
  if (argv.empty()) argv.push_back(const_cast<char*>(executable.c_str()));
  argv.push_back(nullptr);

  // Buffered stdio output would be lost, because exec and _exit both discard it without writing it
  // out.
  std::fflush(nullptr);
  mark_descriptors_close_on_exec();
  ::execv(executable.c_str(), argv.data());
  // execv returns only on failure, so errno still holds its reason here.
  return "cannot restart " + executable.string() + ": " + std::strerror(errno);
}

void exit_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace quorvane::updater
