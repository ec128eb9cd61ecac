/*
 * Helpers shared by the updater tests: a self-deleting temporary folder, whole-file reads and
 * writes, base64 through libsodium, and process control. spawn_with_pipe starts a program with its
 * output on a pipe. run_command drains that pipe until end of file or a timeout and then reaps the
 * child. ChildProcess instead keeps the child running after reading its first line and ends it in
 * its destructor. make_minisign_keys and minisign_sign run the minisign tool through run_command
 * and throw on a non-zero exit.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quorvane::updater::testing {
namespace {

// The pointers refer into argv's strings, so argv must outlive the result. The trailing null ends
// the list as posix_spawn requires.
std::vector<char*> to_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts `argv` with standard output (and, if asked, standard error) on a pipe; returns the read end.
pid_t spawn_with_pipe(const std::vector<std::string>& argv, bool merge_stderr, int& read_fd) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child, except for the dup2 copies on descriptors 1
  // and 2, which do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (merge_stderr) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  auto args = to_argv(argv);
  pid_t pid = -1;
  // posix_spawn, unlike posix_spawnp, does not search PATH, so argv[0] must be a path.
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  read_fd = fds[0];
  return pid;
}

}  // namespace

TempDir::TempDir() {
  // The process id plus a random number keeps concurrent test runs in separate folders.
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("quorvane-updater-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  auto text = read_file(path);
  return {text.begin(), text.end()};
}

void write_file(const std::filesystem::path& path, std::string_view contents) {
  // Creates missing parent folders first, so writing "x/inside" also makes the folder "x".
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string base64(std::string_view bytes) {
  // The encoded length includes room for the terminating NUL.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

CommandResult run_command(const std::vector<std::string>& argv, int timeout_seconds) {
  int fd = -1;
  const pid_t pid = spawn_with_pipe(argv, true, fd);
  CommandResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Waits at most 200 ms per pass, so the deadline is still checked when the child prints
    // nothing. A read of zero (end of file) or an error ends the loop.
    if (::poll(&p, 1, 200) > 0) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      result.output.append(buffer, static_cast<std::size_t>(n));
    }
    // Past the deadline the child is killed, and waitpid below still reaps it.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal leaves exit_code at its default.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  pid_ = spawn_with_pipe(argv, false, out_fd_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char c = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_fd_, POLLIN, 0};
    // Reads one byte at a time so nothing after the first newline is taken from the pipe. The loop
    // also ends on end of file, on a read error, or after 30 seconds.
    if (::poll(&p, 1, 200) <= 0) continue;
    if (::read(out_fd_, &c, 1) != 1 || c == '\n') break;
    first_line_ += c;
  }
}

ChildProcess::~ChildProcess() {
  // Asks the child to stop with SIGTERM and waits for it, so no zombie is left.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

MinisignKeys make_minisign_keys(const std::filesystem::path& folder, const std::string& name) {
  MinisignKeys keys{folder / (name + ".pub"), folder / (name + ".key")};
  // "-G" generates a key pair, "-W" stores the secret key without a password and "-f" overwrites
  // existing files.
  auto r = run_command(
      {MINISIGN_EXECUTABLE, "-G", "-W", "-f", "-p", keys.public_file.string(), "-s", keys.secret_file.string()});
  if (r.exit_code != 0) throw std::runtime_error("minisign -G failed: " + r.output);
  return keys;
}

std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          const std::filesystem::path& signature_file, bool legacy) {
  // "-S" signs the file given with "-m" into the file given with "-x". The "-l" added below
  // selects the legacy format.
  std::vector<std::string> argv{
      MINISIGN_EXECUTABLE, "-S", "-s", keys.secret_file.string(), "-m", file.string(), "-x", signature_file.string()};
  if (legacy) argv.push_back("-l");
  auto r = run_command(argv);
  if (r.exit_code != 0) throw std::runtime_error("minisign -S failed: " + r.output);
  return read_file(signature_file);
}

}  // namespace quorvane::updater::testing
