/*
 * Forks a server body into a child pinned to given CPUs and talks to it over three pipes: the
 * child writes its port once, then answers one-byte commands with its CPU seconds as a raw double.
 * The constructor blocks until the port arrives; cpu_seconds is one command and reply round trip;
 * the destructor sends 'q' and reaps the child.
 */
#include "support/slave_server_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kx::modbus::bench {

namespace {

// Loops over partial writes; a failed or zero-byte write ends the process at once with status 3.
void write_all(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const auto w = ::write(fd, p, n);
    if (w <= 0) std::_Exit(3);
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Returns false on end of file or error before n bytes arrive, so a closed peer reads as failure.
bool read_all(int fd, void* data, std::size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    const auto r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

void pin_to(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_setaffinity failed");
}

void ServerControl::announce(std::uint16_t port) const {
  write_all(port_fd_, &port, sizeof port);
}

void ServerControl::handle_command() const {
  char command = 'q';
  // End of file on the command pipe ends the child like 'q'; every other byte is answered with the
  // CPU time.
  if (!read_all(command_fd_, &command, 1) || command == 'q') std::_Exit(0);
  const double cpu = own_cpu_seconds();
  write_all(reply_fd_, &cpu, sizeof cpu);
}

void ServerControl::serve_commands() const {
  for (;;) handle_command();
}

ServerProcess::ServerProcess(const std::vector<int>& cpus, Body body) {
  int port_pipe[2], command_pipe[2], reply_pipe[2];
  if (pipe(port_pipe) != 0 || pipe(command_pipe) != 0 || pipe(reply_pipe) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // The child closes the parent's ends so that its reads see end of file once the parent closes
    // its own.
    close(port_pipe[0]);
    close(command_pipe[1]);
    close(reply_pipe[0]);
    pin_to(cpus);
    body(ServerControl(port_pipe[1], command_pipe[0], reply_pipe[1]));
    // A body that returns ends the child here, without running the exit handlers and destructors
    // copied from the parent.
    std::_Exit(0);
  }
  // Closing the child's write ends lets read_all see end of file, and throw, if the child dies
  // before announcing.
  close(port_pipe[1]);
  close(command_pipe[0]);
  close(reply_pipe[1]);
  command_fd_ = command_pipe[1];
  reply_fd_ = reply_pipe[0];
  if (!read_all(port_pipe[0], &port_, sizeof port_)) throw std::runtime_error("server process did not start");
  close(port_pipe[0]);
}

ServerProcess::~ServerProcess() {
  if (pid_ <= 0) return;
  const char quit = 'q';
  // 'q' makes the child exit; waitpid then blocks until it has gone.
  write_all(command_fd_, &quit, 1);
  close(command_fd_);
  close(reply_fd_);
  int status = 0;
  waitpid(pid_, &status, 0);
}

double ServerProcess::cpu_seconds() const {
  const char command = 'c';
  write_all(command_fd_, &command, 1);
  double cpu = 0;
  // A closed reply pipe means the child has exited.
  if (!read_all(reply_fd_, &cpu, sizeof cpu)) throw std::runtime_error("server process gone");
  return cpu;
}

}  // namespace kx::modbus::bench
