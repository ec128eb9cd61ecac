/*
 * Replaces a file on disk with new bytes by writing them to a temporary file in the same folder
 * and renaming it over the target. TempFile owns the descriptor and the path, and unlinks the file
 * on destruction unless commit() was called, so every early error return removes the partial file.
 * The steps run in a fixed order: write, set the mode, fsync, close, rename, then fsync the folder
 * so that the rename is durable.
 */
#include "quorvane/updater/replace_executable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorvane::updater {
namespace {

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Returned by reference because mkostemp rewrites the XXXXXX part of this string in place with
  // the name it created.
  std::string& path() { return path_; }
  int& fd() { return fd_; }
  void commit() { committed_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace

Expected<Unit, std::string> replace_executable(const std::filesystem::path& executable,
                                               std::span<const std::uint8_t> contents) {
  struct stat current {};
  mode_t mode = 0755;
  if (::stat(executable.c_str(), &current) == 0) {
    if (!S_ISREG(current.st_mode)) return unexpected(executable.string() + " is not a regular file");
    // Keeps the current permission bits, including setuid, setgid and sticky (07777), and adds
    // owner execute; when stat fails, for example for a missing file, 0755 is used.
    mode = (current.st_mode & 07777) | S_IXUSR;
  }

  // Beside the executable, so that the rename stays within one file system and is atomic.
  const std::filesystem::path folder = executable.parent_path().empty() ? "." : executable.parent_path();
  // For /opt/app/bin this is /opt/app/.bin.update-XXXXXX, a dot file in the same folder.
  TempFile temp((folder / ("." + executable.filename().string() + ".update-XXXXXX")).string());
  // mkostemp creates the file exclusively under a fresh name; O_CLOEXEC keeps the descriptor from
  // passing into a restarted process.
  temp.fd() = ::mkostemp(temp.path().data(), O_CLOEXEC);
  if (temp.fd() < 0) {
    temp.commit();  // nothing was created
    return unexpected(errno_text(("cannot create a file in " + folder.string()).c_str()));
  }

  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(temp.fd(), contents.data() + written, contents.size() - written);
    // write may take only part of the buffer, so the loop resumes at written; EINTR retries, and a
    // return of 0 counts as an error, so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return unexpected(errno_text("cannot write the new executable"));
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(temp.fd(), mode) != 0) return unexpected(errno_text("cannot make the new file executable"));
  if (::fsync(temp.fd()) != 0) return unexpected(errno_text("cannot flush the new executable to disk"));
  // The descriptor is set to -1 before close runs, so the destructor never closes it a second
  // time, even when close fails.
  if (::close(std::exchange(temp.fd(), -1)) != 0) return unexpected(errno_text("cannot close the new executable"));

  // rename swaps the target atomically: a reader sees either the old file or the complete new one,
  // never a partial one.
  if (::rename(temp.path().c_str(), executable.c_str()) != 0) {
    return unexpected(errno_text(("cannot replace " + executable.string()).c_str()));
  }
  temp.commit();

  // Makes the rename itself durable; the replacement has already happened, so a failure here is not fatal.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Unit{};
}

}  // namespace quorvane::updater
