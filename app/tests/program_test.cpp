#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "program.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_provider.hpp"
#include "shell/plugin.hpp"

extern char** environ;

namespace quorvane {
namespace {

// Runs the real program with `env` as its whole environment, on an X server of its own when `display`; returns its
// exit status and stderr.
std::pair<int, std::string> run_program(std::vector<std::string> env, bool display = false) {
  char err_path[] = "/tmp/quorvane-startup-XXXXXX";
  int fd = mkstemp(err_path);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 2);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args;
  if (display) args = {XVFB_RUN, "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp"};
  args.push_back(QUORVANE_EXECUTABLE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (rc == 0) waitpid(pid, &status, 0);
  close(fd);
  std::ifstream in(err_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(err_path);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

std::string home() {
  const char* h = std::getenv("HOME");
  return std::string("HOME=") + (h ? h : "/tmp");
}

TEST(Startup, WithoutAWindowSystemTheProgramEndsWith101) {
  auto [status, err] =
      run_program({home(), "XDG_DATA_HOME=/tmp/quorvane-nodisplay", "GDK_BACKEND=x11", "DISPLAY=:4242"});
  EXPECT_EQ(status, 101);
  EXPECT_NE(err.find("error while running the application: "), std::string::npos) << err;
}

#ifdef QUORVANE_AUTOMATION
// The setup hook runs once the window exists; its error ends the program with 101 and says why. Only an automation
// build lets the test replace the update address (here by one without TLS, which the update facility refuses).
TEST(Startup, AFailingSetupHookEndsTheProgramWith101) {
  const char* path = std::getenv("PATH");
  auto [status, err] = run_program(
      {home(), std::string("PATH=") + (path ? path : "/usr/bin:/bin"), "XDG_DATA_HOME=/tmp/quorvane-setup-failure",
       "XDG_CACHE_HOME=/tmp/quorvane-setup-failure", "GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "ASAN_OPTIONS=detect_leaks=0",
       "QUORVANE_TEST_UPDATE_ENDPOINT=http://127.0.0.1:9/update/{{target}}"},
      true);
  EXPECT_EQ(status, 101);
  EXPECT_NE(err.find("error while running the setup hook: update facility: "), std::string::npos) << err;
}
#endif

TEST(SetupApp, RegistersTheProcessFacilityAfterTheUpdater) {
  const shell::AssetProvider no_assets{{}, {}};
  auto ctx = std::make_shared<const shell::AppContext>(shell::build_app_context(no_assets));
  shell::App app(ctx, nullptr);
  EXPECT_EQ(setup_app(app), std::nullopt);
  EXPECT_NE(app.find_command("plugin:process|restart"), nullptr);
  EXPECT_NE(app.find_command("plugin:process|exit"), nullptr);
  for (const char* key : {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                          "plugin:updater|download_and_install"}) {
    EXPECT_NE(app.find_command(key), nullptr) << key;
  }
  // A facility registered twice is the error that ends start-up; the updater comes first.
  EXPECT_EQ(setup_app(app), "a facility named updater is registered already");
}

TEST(SetupApp, AnUnusableUpdateFacilityKeepsTheProcessFacilityOut) {
  const shell::AssetProvider no_assets{{}, {}};
  auto config = shell::build_app_context(no_assets);
  config.plugins["updater"]["endpoints"] = nlohmann::json::array({"http://127.0.0.1/update/{{target}}"});
  auto ctx = std::make_shared<const shell::AppContext>(std::move(config));
  shell::App app(ctx, nullptr);
  const auto error = setup_app(app);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("update facility: ", 0), 0u) << *error;
  EXPECT_EQ(app.find_command("plugin:process|restart"), nullptr);
  EXPECT_EQ(app.find_command("plugin:updater|check"), nullptr);
}

}  // namespace
}  // namespace quorvane
