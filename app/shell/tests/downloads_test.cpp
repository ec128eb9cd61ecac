/*
 * Tests the download helpers against real temporary folders. download_file_name reduces a
 * suggested name to one last component that names a file, numbered_file_name puts " (n)" before
 * the extension, reserve_download_file creates a new empty file under the first name not yet
 * taken, and download_folder picks the folder. In the reservation tests the base name is numbered
 * upward past every entry already present, including links. Each TempFolder is removed with
 * everything in it when it goes out of scope.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "shell/downloads.hpp"

namespace quorvane::shell {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string templ = (fs::temp_directory_path() / "quorvane-downloads-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so it needs templ's own writable buffer.
    path = mkdtemp(templ.data());
  }
  ~TempFolder() { fs::remove_all(path); }
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Binary mode makes the comparison byte for byte; a file that cannot be opened reads as an empty
  // string.
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DownloadFileName, KeepsOnlyALastComponentThatNamesAFile) {
  struct Case {
    std::string suggested;
    std::string expected;
  };
  // The text after the last '/' or '\\' is kept and trimmed, and control bytes such as newline,
  // tab, NUL and DEL become '_'. Multibyte UTF-8 stays as it is. When nothing naming a file
  // remains, as with "a/..", the result is default_download_name.
  const std::vector<Case> cases = {
      {"x.csv", "x.csv"},
      {"traffic 2025-01-31T12-00-00.csv", "traffic 2025-01-31T12-00-00.csv"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"a/b/c.txt", "c.txt"},
      {"..\\..\\win.ini", "win.ini"},
      {"dir/", std::string(default_download_name)},
      {"", std::string(default_download_name)},
      {"   ", std::string(default_download_name)},
      {".", std::string(default_download_name)},
      {"..", std::string(default_download_name)},
      {"a/..", std::string(default_download_name)},
      {" ../.. ", std::string(default_download_name)},
      {"  padded.csv  ", "padded.csv"},
      {"line\nbreak\t.csv", "line_break_.csv"},
      {std::string("nul\0x.csv", 9), "nul_x.csv"},
      {"del\x7f.csv", "del_.csv"},
      {"Messwerte äöü.csv", "Messwerte äöü.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(download_file_name(c.suggested), c.expected);
  }
}

TEST(DownloadFileName, CutsLongNamesToFitANumberKeepingTheExtensionAndWholeCharacters) {
  struct Case {
    std::string suggested;
    std::string extension;
  };
  const std::vector<Case> cases = {
      {std::string(1000, 'a') + ".csv", ".csv"},
      {std::string(300, 'b'), ""},
      {std::string(500, 'c') + "." + std::string(100, 'e'), ""},  // an "extension" too long to keep
  };
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "ä";  // two bytes each: a cut may not split one
  const std::vector<Case> more = {{umlauts + ".txt", ".txt"}, {"x" + umlauts, ""}};
  std::vector<Case> all = cases;
  all.insert(all.end(), more.begin(), more.end());
  for (const Case& c : all) {
    SCOPED_TRACE(c.suggested.substr(0, 20));
    std::string name = download_file_name(c.suggested);
    // The name must still fit in 255 bytes after " (9999)" adds 7, so at most 248 bytes, yet more
    // than 200 shows it was not cut further than needed.
    EXPECT_LE(numbered_file_name(name, 9999).size(), 255u);
    EXPECT_GT(name.size(), 200u);
    EXPECT_TRUE(name.ends_with(c.extension));
    EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr));
    // The stem is a prefix of the suggestion, so bytes are dropped only from its end.
    EXPECT_TRUE(c.suggested.starts_with(name.substr(0, name.size() - c.extension.size())));
  }
}

TEST(NumberedFileName, PutsTheNumberBeforeTheExtension) {
  struct Case {
    std::string name;
    unsigned n;
    std::string expected;
  };
  // Only the last dot counts, so "a.tar.gz" becomes "a.tar (1).gz"; a leading dot, as in
  // ".profile", is not an extension; n of 0 leaves the name unchanged.
  const std::vector<Case> cases = {
      {"x.csv", 0, "x.csv"},
      {"x.csv", 1, "x (1).csv"},
      {"x.csv", 12, "x (12).csv"},
      {"notes", 2, "notes (2)"},
      {".profile", 1, ".profile (1)"},
      {"a.tar.gz", 1, "a.tar (1).gz"},
      {"trailing.", 1, "trailing (1)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(numbered_file_name(c.name, c.n), c.expected);
  }
}

TEST(ReserveDownloadFile, NeverReplacesAnExistingFileOrFollowsALink) {
  TempFolder dir;
  std::ofstream(dir.path / "x.csv") << "older";
  // A dangling link holds "x (1).csv": it must count as taken, and its target must not be created,
  // which the check on /nonexistent/target confirms.
  ASSERT_EQ(symlink("/nonexistent/target", (dir.path / "x (1).csv").c_str()), 0);

  auto first = reserve_download_file(dir.path, "x.csv");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, dir.path / "x (2).csv");
  EXPECT_EQ(fs::file_size(*first), 0u);
  EXPECT_EQ(read_all(dir.path / "x.csv"), "older");
  EXPECT_TRUE(fs::is_symlink(dir.path / "x (1).csv"));
  EXPECT_FALSE(fs::exists("/nonexistent/target"));

  auto second = reserve_download_file(dir.path, "x.csv");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, dir.path / "x (3).csv");
}

// All 320 reservations from 16 threads must differ; one takes the plain x.csv and the highest is
// "x (319).csv", one below the count because x.csv carries no number.
TEST(ReserveDownloadFile, GivesEveryOneOfManyConcurrentDownloadsItsOwnFile) {
  TempFolder dir;
  constexpr int threads = 16;
  constexpr int per_thread = 20;
  std::vector<std::vector<fs::path>> got(threads);
  {
    // The jthreads join as the block ends, so got is read only after every thread has finished.
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        for (int i = 0; i < per_thread; ++i)
          if (auto p = reserve_download_file(dir.path, "x.csv")) got[t].push_back(*p);
      });
  }
  std::set<fs::path> unique;
  for (const auto& list : got) unique.insert(list.begin(), list.end());
  EXPECT_EQ(unique.size(), std::size_t{threads * per_thread});
  EXPECT_TRUE(unique.count(dir.path / "x.csv"));
  EXPECT_TRUE(unique.count(dir.path / ("x (" + std::to_string(threads * per_thread - 1) + ").csv")));
}

TEST(ReserveDownloadFile, FailsInAMissingFolder) {
  TempFolder dir;
  EXPECT_FALSE(reserve_download_file(dir.path / "missing", "x.csv"));
}

TEST(DownloadFolder, IsTheXdgDownloadDirectoryElseDownloadsInHome) {
  // Each case runs in a child, since GLib reads the user directories once per process.
  struct Case {
    const char* name;
    std::string user_dirs;  // contents of user-dirs.dirs, or empty for none
    std::string expected;   // relative to HOME
  };
  const std::vector<Case> cases = {
      {"configured", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "Fetched"},
      {"absent", "", "Downloads"},
      {"other dirs only", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "Downloads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder home;
    fs::create_directories(home.path / ".config");
    if (!c.user_dirs.empty()) std::ofstream(home.path / ".config" / "user-dirs.dirs") << c.user_dirs;
    // EXPECT_EXIT runs the block in a forked child, so setenv changes HOME and XDG_CONFIG_HOME
    // only there, and exit code 0 reports that the folder matched.
    EXPECT_EXIT(
        {
          setenv("HOME", home.path.c_str(), 1);
          setenv("XDG_CONFIG_HOME", (home.path / ".config").c_str(), 1);
          std::exit(download_folder() == home.path / c.expected ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace quorvane::shell
