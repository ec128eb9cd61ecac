#pragma once

#include "support/cpus.hpp"

#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kx::modbus::bench {

/// Pins the calling thread (and every thread it creates later) to `cpus`.
void pin_to(const std::vector<int>& cpus);

/// The child's end of the control pipes of a forked server.
class ServerControl {
 public:
  ServerControl(int port_fd, int command_fd, int reply_fd)
      : port_fd_(port_fd), command_fd_(command_fd), reply_fd_(reply_fd) {}
  /// Tells the parent the listening port; call once.
  void announce(std::uint16_t port) const;
  /// The pipe the parent's commands arrive on, for select().
  int command_fd() const { return command_fd_; }
  /// Reads and handles one command: 'c' answers the process's CPU time, 'q' ends the process.
  void handle_command() const;
  /// Handles commands until 'q'.
  [[noreturn]] void serve_commands() const;

 private:
  int port_fd_;
  int command_fd_;
  int reply_fd_;
};

/// A server running in a forked process pinned to a CPU set, so that its CPU time is its own and the load
/// client never shares its CPUs. Fork before the parent starts any thread. Not thread-safe.
class ServerProcess {
 public:
  using Body = std::function<void(const ServerControl&)>;
  ServerProcess(const std::vector<int>& cpus, Body body);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  /// User plus system CPU seconds the server process has used so far (all of its threads).
  double cpu_seconds() const;

 private:
  pid_t pid_ = -1;
  int command_fd_ = -1;
  int reply_fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace kx::modbus::bench
