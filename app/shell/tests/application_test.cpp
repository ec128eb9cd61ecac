// The application object on a real display: what outlives it must not reach it.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>

#include "shell/app_context.hpp"
#include "shell/application.hpp"

namespace quorvane::shell {
namespace {

std::size_t toplevel_windows() {
  GList* windows = gtk_window_list_toplevels();
  const std::size_t n = g_list_length(windows);
  g_list_free(windows);
  return n;
}

void run_pending_main_loop_work() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The back end's forwarders hold the event sink for as long as they run, and may hand it events after the
// application has been destroyed (the program releases it before the process ends): the main loop's turn that such
// an event schedules must find no application to deliver through, and the windows went with it.
TEST(Application, EventsHandedOverAfterItIsGoneReachNothingOfIt) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)";
  const AssetProvider no_assets{{}, {}};
  const std::size_t windows_before = toplevel_windows();
  auto app = Builder().build(build_app_context(no_assets));
  std::shared_ptr<EventSink> events = app->events();
  EXPECT_GT(toplevel_windows(), windows_before);
  app.reset();
  EXPECT_EQ(toplevel_windows(), windows_before) << "the application's windows went with it";

  events->emit("slave-log", R"({"message":"late"})");
  run_pending_main_loop_work();
  EXPECT_EQ(events->backlog(), 1u) << "a turn ran against the destroyed application";
}

}  // namespace
}  // namespace quorvane::shell
