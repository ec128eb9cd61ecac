/*
 * Tests replace_executable, which is expected to write the new contents to a fresh file and rename
 * it over the old path. The checks cover kept permission bits, a new inode, no leftover files,
 * readers racing with replacement, replacing the file of a running process, and failures that
 * leave the folder as it was. names_in and bytes_of are small helpers shared by these tests.
 */
#include "quorvane/updater/replace_executable.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/test_support.hpp"

namespace quorvane::updater {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// Sorted, so the list can be compared with a fixed vector. This shows that no temporary file was
// left behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceExecutable, PutsTheNewFileInPlaceWithTheOldPermissions) {
  testing::TempDir dir;
  const auto exe = dir.path() / "quorvane";
  write_file(exe, "old program");
  ASSERT_EQ(::chmod(exe.c_str(), 0750), 0);
  struct stat before {};
  ASSERT_EQ(::stat(exe.c_str(), &before), 0);

  ASSERT_TRUE(replace_executable(exe, bytes_of("new program")));
  EXPECT_EQ(read_file(exe), "new program");
  struct stat after {};
  ASSERT_EQ(::stat(exe.c_str(), &after), 0);
  // The mask 07777 keeps the setuid, setgid, sticky and permission bits and drops the file type.
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place, not a rewrite
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"quorvane"});

  // A file that lost its executable bit still comes out runnable by its owner.
  ASSERT_EQ(::chmod(exe.c_str(), 0644), 0);
  ASSERT_TRUE(replace_executable(exe, bytes_of("newer")));
  ASSERT_EQ(::stat(exe.c_str(), &after), 0);
  // Starting from 0644, only the owner's execute bit is added, giving 0744.
  EXPECT_EQ(after.st_mode & 07777, 0744u);
}

TEST(ReplaceExecutable, ReadersSeeTheOldOrTheNewFileNeverAMix) {
  testing::TempDir dir;
  const auto exe = dir.path() / "quorvane";
  // Uses 4 MiB of 'o' and 3 MiB of 'n', so a partial write or an in-place rewrite would show up as
  // a mix of letters or a wrong length.
  const std::string old_contents(4 << 20, 'o');
  const std::string new_contents(3 << 20, 'n');
  write_file(exe, old_contents);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, mixed{0};
  std::thread reader([&] {
    while (!done) {
      const std::string seen = read_file(exe);
      if (seen != old_contents && seen != new_contents) ++mixed;
      ++reads;
    }
  });
  // Six replacements alternate new and old, starting with new, so the last one (i = 5) leaves the
  // old contents.
  for (int i = 0; i < 6; ++i) {
    const auto& next = i % 2 == 0 ? new_contents : old_contents;
    ASSERT_TRUE(replace_executable(exe, bytes_of(next)));
  }
  done = true;
  reader.join();
  // At least one read must have happened, or the zero count of mixed reads below would prove
  // nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(read_file(exe), old_contents);
}

TEST(ReplaceExecutable, ReplacesTheFileOfARunningProgram) {
  testing::TempDir dir;
  const auto exe = dir.path() / "sleeper";
  // Uses a copy of sleep, so the running program's own file is the one replaced.
  fs::copy_file("/bin/sleep", exe);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(exe.c_str(), "sleeper", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until the child runs the copy (its /proc entry then names it).
  const auto link = "/proc/" + std::to_string(pid) + "/exe";
  // Polls up to 500 times at 10 ms, about five seconds, until the child's exe link names the copy.
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (fs::read_symlink(link, ec) == exe) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(fs::read_symlink(link), exe);

  const auto replacement = testing::read_bytes("/bin/true");
  auto result = replace_executable(exe, replacement);
  EXPECT_TRUE(result) << (result ? "" : result.error());
  // Signal 0 only checks that the process still exists.
  EXPECT_EQ(::kill(pid, 0), 0);  // still running the old file
  EXPECT_EQ(testing::read_bytes(exe), replacement);
  // The path now runs the true program, which exits with 0.
  EXPECT_EQ(testing::run_command({exe.string()}).exit_code, 0);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(ReplaceExecutable, LeavesEverythingAsItWasOnFailure) {
  testing::TempDir dir;
  // The "executable" is a folder with a file inside: the rename cannot replace it.
  const auto folder_exe = dir.path() / "quorvane";
  write_file(folder_exe / "inside", "keep");
  auto r = replace_executable(folder_exe, bytes_of("new"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not a regular file"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(folder_exe / "inside"), "keep");

  auto missing = replace_executable(dir.path() / "no-such-folder" / "quorvane", bytes_of("new"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot create a file in"), std::string::npos) << missing.error();

  // A write that fails halfway (the file size limit of a child process) removes the temporary file and
  // keeps the old executable.
  const auto exe = dir.path() / "program";
  write_file(exe, "old program");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // This runs in the child only. Ignoring SIGXFSZ makes the write past the 1024-byte limit fail
  // with an error instead of killing the process. The child exits 0 only if replace_executable
  // reports the write failure.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto res = replace_executable(exe, std::vector<std::uint8_t>(8192, 'n'));
    ::_exit(!res && res.error().find("cannot write the new executable") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(exe), "old program");
  // Only the two original entries remain, so the temporary file was removed.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"program", "quorvane"}));
}

}  // namespace
}  // namespace quorvane::updater
