#include <gdk/gdk.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/page_dispatcher.hpp"

namespace quorvane::shell {
namespace {

/// A main loop of its own, with the dispatcher's turns scheduled on it as the window schedules them.
struct Loop {
  std::shared_ptr<GMainContext> context{g_main_context_new(), g_main_context_unref};
  std::vector<std::string> scripts;  // what the page was handed, in order
  std::shared_ptr<PageDispatcher> dispatcher;

  Loop() {
    dispatcher = std::make_shared<PageDispatcher>(main_loop_scheduler(context.get(), [this] {
      dispatcher->flush([this](const std::string& label, const std::string& script) {
        scripts.push_back(script);
        dispatcher->evaluated(label);  // the page took it at once
      });
    }));
  }

  /// Runs up to `turns` iterations without blocking; true once `done` holds.
  template <class Done>
  bool run_until(Done done, int turns) {
    for (int i = 0; i < turns && !done(); ++i) g_main_context_iteration(context.get(), FALSE);
    return done();
  }
};

/// A source that is ready at every turn of the loop: a window that never pauses in drawing or in handling
/// X events and the web engine's messages.
struct BusySource {
  GSource* source;
  int dispatched = 0;
  BusySource(GMainContext* context, int priority) : source(g_idle_source_new()) {
    g_source_set_priority(source, priority);
    g_source_set_callback(
        source,
        +[](gpointer p) -> gboolean {
          ++static_cast<BusySource*>(p)->dispatched;
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(source, context);
  }
  ~BusySource() {
    g_source_destroy(source);
    g_source_unref(source);
  }
};

TEST(PageDelivery, AnswersAndEventsReachThePageWhileTheWindowKeepsTheLoopBusy) {
  struct Case {
    const char* busy_with;
    int priority;
  };
  const Case cases[] = {
      {"X events and the engine's messages", G_PRIORITY_DEFAULT},
      {"the engine's own dispatch", G_PRIORITY_HIGH_IDLE},
      {"redrawing", GDK_PRIORITY_REDRAW},
      {"its own idle work", G_PRIORITY_DEFAULT_IDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.busy_with);
    Loop loop;
    BusySource busy(loop.context.get(), c.priority);
    // Answers and events are made on the back end's threads.
    bool answered = false;
    std::thread backend([&] {
      loop.dispatcher->emit("traffic-log", R"({"function_code":3})");
      loop.dispatcher->post([&answered] { answered = true; });
    });
    backend.join();
    ASSERT_TRUE(loop.run_until([&] { return answered; }, 50))
        << "the answer waited " << busy.dispatched << " turns of the busy window";
    // The event had no listener: it went nowhere, but it did not hold anything up either.
    EXPECT_TRUE(loop.scripts.empty());

    // With a listener, the event reaches its page in the same few turns.
    loop.dispatcher->listeners().listen("main", "traffic-log", 7);
    loop.dispatcher->emit("traffic-log", R"({"function_code":3})");
    ASSERT_TRUE(loop.run_until([&] { return !loop.scripts.empty(); }, 50));
    EXPECT_NE(loop.scripts.front().find(R"("payload":{"function_code":3})"), std::string::npos) << loop.scripts.front();
  }
}

TEST(PageDelivery, TheSchedulerKeepsItsTurnAliveAfterItsCallerHasGone) {
  std::shared_ptr<GMainContext> context{g_main_context_new(), g_main_context_unref};
  int runs = 0;
  {
    auto schedule = main_loop_scheduler(context.get(), [&runs] { ++runs; });
    schedule();
    schedule();
  }
  while (g_main_context_iteration(context.get(), FALSE)) {
  }
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace quorvane::shell
