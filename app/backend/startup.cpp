/*
 * Runs a start-up job on a thread with a chosen stack and brings its exception back as a
 * StartupError. It also raises the open-descriptor limit and ends the process on fatal errors.
 * run_on_config_thread blocks in join, so the ThreadJob on its stack outlives the thread that
 * writes into it.
 */
#include "startup.hpp"

#include <pthread.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace quorvane {

namespace {

struct ThreadJob {
  // Points at the caller's job, which stays valid because the caller joins before returning.
  const std::function<void()>* job;
  std::exception_ptr error;
};

void* config_thread_main(void* arg) {
  auto* t = static_cast<ThreadJob*>(arg);
  pthread_setname_np(pthread_self(), "quorvane-config");
  try {
    (*t->job)();
  } catch (...) {
    // An exception cannot leave a pthread's start routine, so it is stored and rethrown after the
    // join.
    t->error = std::current_exception();
  }
  return nullptr;
}

std::string reason(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace

void run_on_config_thread(const std::function<void()>& job, std::size_t stack_size) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ThreadJob t{&job, nullptr};
  pthread_t thread;
  int err = pthread_attr_setstacksize(&attr, stack_size);
  // The thread is made only when the stack size was accepted; err holds whichever step failed.
  if (err == 0) err = pthread_create(&thread, &attr, config_thread_main, &t);
  pthread_attr_destroy(&attr);
  if (err != 0) throw StartupError("unable to create thread with 8MiB stack: " + reason(err));
  pthread_join(thread, nullptr);
  if (t.error) {
    // Anything thrown that does not derive from std::exception keeps this text.
    std::string what = "unknown error";
    try {
      std::rethrow_exception(t.error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    throw StartupError("the generated configuration failed during creation: " + what);
  }
}

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // With a soft limit of 1024 and a hard limit of 4096, the soft limit becomes 4096 and 4096 is
  // returned. If setrlimit fails, 1024 is returned; if getrlimit fails, 0.
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

void fatal_startup(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  // _Exit runs no atexit handlers or static destructors, which is why stderr is flushed just
  // before.
  std::_Exit(startup_failure_status);
}

}  // namespace quorvane
