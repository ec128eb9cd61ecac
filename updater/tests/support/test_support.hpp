#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::updater::testing {

/// A fresh folder under the system temp folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view contents);
std::string base64(std::string_view bytes);

struct CommandResult {
  int exit_code = -1;  // -1 when killed by a signal or not started
  std::string output;  // standard output and standard error, interleaved
};

/// Runs `argv` to its end (killed after `timeout_seconds`), collecting its output.
CommandResult run_command(const std::vector<std::string>& argv, int timeout_seconds = 60);

/// A child process that prints one line (e.g. its port) when ready; killed by its pid on destruction.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  /// The first line the child printed (empty if it ended first or took more than 30 s).
  const std::string& first_line() const { return first_line_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string first_line_;
};

/// A minisign key pair made with the real tool, without a password.
struct MinisignKeys {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  /// Base64 of the .pub file, the form the updater settings carry.
  std::string pubkey_setting() const { return base64(read_file(public_file)); }
};
MinisignKeys make_minisign_keys(const std::filesystem::path& folder, const std::string& name);
/// Signs `file` with the real tool (prehashed unless `legacy`), writing `signature_file`; returns its text.
std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          const std::filesystem::path& signature_file, bool legacy);

}  // namespace quorvane::updater::testing
