#pragma once

// The browser tests' libmodbus device (tests/e2e/tools/modbus_device) as a process of its own, so that a test can
// do to it what happens to real devices: kill it (SIGKILL), stop it (SIGSTOP) and let it go on (SIGCONT).
// "serve" serves every table; "blackhole" is a listener whose connects hang until it is told "open".

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

extern char** environ;

namespace quorvane::testing {

/// One running modbus_device, steered through its standard input, one command and one answer a line. Not
/// thread-safe; the process is killed on destruction.
class DeviceProcess {
 public:
  explicit DeviceProcess(const std::string& mode) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    // None of the test's own sockets may live on in the device: its connections would outlive their closing.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string program = QUORVANE_MODBUS_DEVICE;
    char* argv[] = {program.data(), const_cast<char*>(mode.c_str()), nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    to_ = to_child[1];
    from_ = from_child[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    const auto first = next_line();  // {"port": N}
    const auto colon = first.find(':');
    if (colon == std::string::npos) throw std::runtime_error("modbus_device said: " + first);
    port_ = static_cast<std::uint16_t>(std::stoi(first.substr(colon + 1)));
  }
  ~DeviceProcess() {
    kill();
    close(to_);
    close(from_);
  }
  DeviceProcess(const DeviceProcess&) = delete;
  DeviceProcess& operator=(const DeviceProcess&) = delete;

  std::uint16_t port() const { return port_; }

  /// Sends one command and answers the device's line.
  std::string send(const std::string& command) {
    const auto line = command + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
    return next_line();
  }

  /// The device's next line; "<nothing>" when none comes within `limit` (a test that waits never hangs).
  std::string next_line(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        auto line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{from_, POLLIN, 0};
      if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) return "<nothing>";
      char chunk[256];
      const auto n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return "<nothing>";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  /// Sends `signal` to the device (SIGSTOP, SIGCONT).
  void signal(int signal) { ::kill(pid_, signal); }

  /// Kills the device as a crash would, and waits until it is gone: the system has closed its connections.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::uint16_t port_ = 0;
  std::string buffer_;
};

}  // namespace quorvane::testing
