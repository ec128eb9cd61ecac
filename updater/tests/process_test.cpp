/*
 * Tests restart_process, exit_process, current_arguments and current_executable using the restart
 * probe, whose two builds are named by RESTART_PROBE_1 and RESTART_PROBE_2. The probe appends
 * lines to a report file. The test reads them back to compare the process id, the arguments and
 * the state of the socket across the restart.
 */
#include "quorvane/updater/process.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace quorvane::updater {
namespace {

namespace fs = std::filesystem;

// Only newline-terminated lines are returned; any text after the last '\n' is dropped.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

TEST(RestartProcess, RunsTheReplacedExecutableWithTheSameArguments) {
  testing::TempDir dir;
  const fs::path exe = dir.path() / "probe";
  // Runs a copy, so the probe replaces the copied file and RESTART_PROBE_1 itself stays untouched.
  fs::copy_file(RESTART_PROBE_1, exe);
  const fs::path report = dir.path() / "report.txt";

  // An argument with a space and an empty argument check that each argument survives the restart
  // unchanged.
  auto r = testing::run_command({exe.string(), report.string(), "restart", RESTART_PROBE_2, "two words", "", "--last"});
  ASSERT_EQ(r.exit_code, 0) << r.output << testing::read_file(report);

  const auto lines = lines_of(testing::read_file(report));
  ASSERT_EQ(lines.size(), 2u) << testing::read_file(report);
  const std::string args =
      "[" + exe.string() + "][" + report.string() + "][restart][" + RESTART_PROBE_2 + "][two words][][--last]";
  ASSERT_EQ(lines[0].rfind("1 pid=", 0), 0u) << lines[0];
  // The id sits between "1 pid=" (6 characters) and the next space.
  const std::string pid = lines[0].substr(6, lines[0].find(' ', 6) - 6);
  EXPECT_EQ(lines[0], "1 pid=" + pid + " args=" + args);
  // The same process (same id) now runs the second build, and the first's socket did not leak into it.
  EXPECT_EQ(lines[1], "2 pid=" + pid + " args=" + args + " socket=closed");
  EXPECT_TRUE(testing::read_file(exe) == testing::read_file(RESTART_PROBE_2));
}

TEST(RestartProcess, ReturnsTheReasonWhenTheExecutableCannotRun) {
  testing::TempDir dir;
  const std::string error = restart_process(dir.path() / "missing", {"missing"});
  EXPECT_NE(error.find("cannot restart"), std::string::npos) << error;
  // The message must carry the system's error text for the missing file.
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(ExitProcess, EndsWithTheGivenCode) {
  testing::TempDir dir;
  const fs::path report = dir.path() / "report.txt";
  auto r = testing::run_command({RESTART_PROBE_1, report.string(), "exit"});
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(testing::read_file(report), "exiting\n");
}

TEST(CurrentArguments, ReadsTheKernelsCopy) {
  const auto args = current_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(fs::path(args[0]).filename(), "updater_process_test");
  EXPECT_EQ(current_executable().filename(), "updater_process_test");
}

}  // namespace
}  // namespace quorvane::updater
