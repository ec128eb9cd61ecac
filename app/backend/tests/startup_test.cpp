#include <gtest/gtest.h>
#include <sys/resource.h>

#include <set>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "lib.hpp"
#include "runtime.hpp"
#include "startup.hpp"

extern char** environ;

namespace quorvane {
namespace {

TEST(ConfigThread, RunsOnANamedThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  char name[32] = {};
  bool other_thread = false;
  const pthread_t main_thread = pthread_self();
  run_on_config_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    other_thread = !pthread_equal(main_thread, pthread_self());
  });
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_LT(stack, 9u * 1024 * 1024);
  EXPECT_STREQ(name, "quorvane-config");
}

TEST(ConfigThread, FailuresCarryTheirStartupTexts) {
  try {
    run_on_config_thread([] {}, std::size_t{1} << 62);  // no system gives a thread this much stack
    FAIL() << "the thread was created";
  } catch (const StartupError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("unable to create thread with 8MiB stack: ")) << e.what();
  }
  try {
    run_on_config_thread([] { throw std::invalid_argument("not a semantic version: 1.3"); });
    FAIL() << "no error";
  } catch (const StartupError& e) {
    EXPECT_STREQ(e.what(), "the generated configuration failed during creation: not a semantic version: 1.3");
  }
}

TEST(ConfigThreadDeathTest, FatalStartupEndsWithStatus101) {
  EXPECT_EXIT(fatal_startup("unable to create thread with 8MiB stack: x"), testing::ExitedWithCode(101),
              "unable to create thread with 8MiB stack: x");
}

// Runs the real program with `env` as its whole environment; returns its exit status and stderr.
std::pair<int, std::string> run_program(std::vector<std::string> env) {
  char err_path[] = "/tmp/quorvane-startup-XXXXXX";
  int fd = mkstemp(err_path);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 2);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(QUORVANE_EXECUTABLE), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, QUORVANE_EXECUTABLE, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (rc == 0) waitpid(pid, &status, 0);
  close(fd);
  std::ifstream in(err_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(err_path);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(Startup, WithoutAWindowSystemTheProgramEndsWith101) {
  const char* home = std::getenv("HOME");
  auto [status, err] = run_program({std::string("HOME=") + (home ? home : "/tmp"),
                                    "XDG_DATA_HOME=/tmp/quorvane-nodisplay", "GDK_BACKEND=x11", "DISPLAY=:4242"});
  EXPECT_EQ(status, 101);
  EXPECT_NE(err.find("error while running the application: "), std::string::npos) << err;
}

TEST(SetupApp, RegistersTheProcessFacilityAfterTheUpdater) {
  auto ctx = std::make_shared<const shell::AppContext>(shell::parse_app_context(shell::embedded_config_json()));
  shell::App app(ctx, shell::AppHandle(nullptr, nullptr), nullptr);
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
  auto config = shell::parse_app_context(shell::embedded_config_json());
  config.plugins["updater"]["endpoints"] = nlohmann::json::array({"http://127.0.0.1/update/{{target}}"});
  auto ctx = std::make_shared<const shell::AppContext>(std::move(config));
  shell::App app(ctx, shell::AppHandle(nullptr, nullptr), nullptr);
  const auto error = setup_app(app);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("update facility: ", 0), 0u) << *error;
  EXPECT_EQ(app.find_command("plugin:process|restart"), nullptr);
  EXPECT_EQ(app.find_command("plugin:updater|check"), nullptr);
}

// One event loop per worker: work given to one loop always runs on its one thread (a connection's requests never
// cross threads), and new work goes to the loops in turn, so at least two threads serve at once.
TEST(Runtime, OneLoopPerWorkerAndNewWorkInTurn) {
  Runtime rt;
  EXPECT_EQ(rt.thread_count(), std::max<std::size_t>(2, usable_cpu_count()));
  const auto thread_of = [](net::any_io_executor ex) {
    return net::co_spawn(
               ex, []() -> net::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }, net::use_future)
        .get();
  };
  std::set<std::thread::id> threads;
  for (std::size_t i = 0; i < rt.thread_count(); ++i) {
    const auto ex = rt.executor();
    const auto first = thread_of(ex);
    EXPECT_NE(first, std::this_thread::get_id());
    for (int again = 0; again < 3; ++again) EXPECT_EQ(thread_of(ex), first);
    threads.insert(first);
  }
  EXPECT_EQ(threads.size(), rt.thread_count());
  // The events loop is a thread of its own, none of the workers.
  const auto events = thread_of(rt.events_executor());
  EXPECT_EQ(threads.count(events), 0u);
  EXPECT_NE(events, std::this_thread::get_id());
  EXPECT_EQ(thread_of(rt.events_executor()), events);
  EXPECT_EQ(thread_of(rt.master_executor()), thread_of(rt.master_executor()));
  EXPECT_EQ(&runtime(), &runtime());
}

// A program confined to some CPUs (taskset, a container's CPU set) runs one loop per CPU it may use, not per CPU of
// the machine: more loops than CPUs would preempt each other. Run under three CPUs taken from this thread's own
// (one where it has fewer than four, which still needs the floor of two loops).
TEST(Runtime, RunsOneLoopPerCpuThatTheProcessMayUse) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  const int confined_to = CPU_COUNT(&saved) >= 4 ? 3 : 1;
  cpu_set_t some;
  CPU_ZERO(&some);
  for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < confined_to; ++c) {
    if (CPU_ISSET(c, &saved)) {
      CPU_SET(c, &some);
      ++taken;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
  const auto usable = usable_cpu_count();
  const auto workers = default_worker_count();
  std::size_t threads = 0;
  {
    Runtime rt;
    threads = rt.thread_count();
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  const auto expected = std::max<std::size_t>(2, confined_to);
  EXPECT_EQ(usable, static_cast<std::size_t>(confined_to));
  EXPECT_EQ(workers, expected);
  EXPECT_EQ(threads, expected);
}

// The soft limit of descriptors is raised to the hard one.
TEST(Runtime, RaisesTheDescriptorLimitToTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_max, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(raise_descriptor_limit(), static_cast<std::uint64_t>(saved.rlim_max));
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace quorvane
