#include <gtest/gtest.h>
#include <sys/resource.h>

#include <set>
#include <pthread.h>
#include <sched.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstring>

#include "runtime.hpp"
#include "startup.hpp"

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
  // The events loop and the command loop are threads of their own, none of the workers, nor each other.
  const auto events = thread_of(rt.events_executor());
  EXPECT_EQ(threads.count(events), 0u);
  EXPECT_NE(events, std::this_thread::get_id());
  EXPECT_EQ(thread_of(rt.events_executor()), events);
  const auto commands = thread_of(rt.command_executor());
  EXPECT_EQ(threads.count(commands), 0u);
  EXPECT_NE(commands, events);
  EXPECT_NE(commands, std::this_thread::get_id());
  EXPECT_EQ(thread_of(rt.command_executor()), commands);
  // The master's loop is a thread of its own too: its polls never wait behind the slave's connections.
  const auto master = thread_of(rt.master_executor());
  EXPECT_EQ(threads.count(master), 0u);
  EXPECT_NE(master, events);
  EXPECT_NE(master, commands);
  EXPECT_EQ(thread_of(rt.master_executor()), master);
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
