#pragma once

#include <glib.h>

// Everything that goes from the native side to the pages: events, channel messages and call answers,
// delivered on the GTK main thread in batches, events and channel messages in the order they were made.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <quorvane/backend/host.hpp>

#include "shell/plugin.hpp"

namespace quorvane::shell {

/// The main-loop priority of the turns that hand answers and events to the pages: that of input and of the web
/// engine's own messages. Not an idle priority: while the window draws and handles X events without a pause (a
/// chart redrawn at every poll on a slow X server), every source above idle stays ready turn after turn, and an
/// idle turn waited for many seconds with the page's answers, so a page that awaits one answer before its next
/// request stopped. The dispatcher's flow control, not the priority, keeps a flood from taking the main thread.
inline constexpr int page_delivery_priority = G_PRIORITY_DEFAULT;

/// A `schedule` for `PageDispatcher`: each call adds one run of `turn` to the loop of `context` (the default
/// context when null) at `page_delivery_priority`, from any thread. The context is kept alive by the function.
std::function<void()> main_loop_scheduler(GMainContext* context, std::function<void()> turn);

/// The page's event listeners, per window and event name. Main thread only.
class EventListeners {
 public:
  struct Listener {
    std::uint32_t event_id;
    std::uint32_t handler;  // the page callback id
  };
  std::uint32_t listen(const std::string& window_label, const std::string& event, std::uint32_t handler);
  void unlisten(const std::string& window_label, const std::string& event, std::uint32_t event_id);
  /// A new document in the window: its callbacks are gone, so are its listeners.
  void clear_window(const std::string& window_label);
  const std::vector<Listener>* find(const std::string& window_label, const std::string& event) const;
  const std::map<std::string, std::map<std::string, std::vector<Listener>>>& windows() const { return by_window_; }
  /// Whether any window listens to `event`. The one member any thread may call.
  bool listening(std::string_view event) const;

 private:
  void count(const std::string& event, std::ptrdiff_t delta);

  std::uint32_t next_id_ = 1;
  std::map<std::string, std::map<std::string, std::vector<Listener>>> by_window_;
  mutable std::mutex names_mutex_;
  std::map<std::string, std::size_t, std::less<>> listened_;  // listeners per event name, over all windows
};

/// Thread-safe producer side (emit, send_channel, post) and main-thread consumer side (flush).
/// `schedule` must arrange one later call of `flush` on the main thread, never a call from inside
/// itself; it is called at most once per batch, so however fast events arrive, the main thread sees
/// one script per window and turn. Payloads are our own writers' JSON (the page's own payloads come
/// parsed and written again): the main thread only joins texts, nobody parses them again.
///
/// Flow control: while a page still runs an earlier script (until `evaluated`), no further events are
/// taken from the queue; they wait here and go out together once it is done, at most `batch_limit`
/// per turn. So a page that falls behind gets larger batches instead of a growing backlog of scripts,
/// and an answer never waits behind more than the script in flight.
class PageDispatcher final : public EventSink, public ChannelSink {
 public:
  /// Evaluates a script in one window's page (main thread).
  using Evaluate = std::function<void(const std::string& window_label, const std::string& script)>;

  /// The most events and channel messages one turn delivers. A flood beyond what the main thread and
  /// the page keep up with then costs each turn a bounded time, and answers do not wait behind it.
  static constexpr std::size_t batch_limit = 2048;

  explicit PageDispatcher(std::function<void()> schedule);

  void emit(std::string event, std::string payload_json) override;
  void emit_all(std::string_view event, std::vector<std::string>& payloads) override;
  bool listening(std::string_view event) const override { return listeners_.listening(event); }
  std::size_t backlog() const override;
  /// An event for the listeners of one window only.
  void emit_to(std::string window_label, std::string event, std::string payload_json);
  void send_channel(std::string window_label, std::uint32_t callback_id, std::string json_text) override;
  /// Runs `deliver` on the main thread (a call's answer).
  void post(std::function<void()> deliver);

  /// Main thread: delivers every answer queued so far, then, unless a script is still in flight, up to
  /// `batch_limit` events and channel messages, oldest first; schedules another turn when some are
  /// left. Script pieces for a window are joined into one evaluation. Answers go ahead of the turn's
  /// events and channel messages, so a page that waits for an answer never waits behind a batch of them
  /// (at most behind a script already running in it). Events and channel messages keep their order always.
  void flush(const Evaluate& evaluate);
  /// Main thread: the page of `window_label` has finished one script that `flush` handed out.
  void evaluated(const std::string& window_label);
  /// Main thread: the window is gone; its scripts in flight no longer hold the queue.
  void forget_window(const std::string& window_label);

  EventListeners& listeners() { return listeners_; }

 private:
  struct Event {
    std::string name;
    std::string name_json;  // the name as a JSON string
    std::string payload;
    std::optional<std::string> target;  // a window label, or every window
  };
  struct ChannelMessage {
    std::string window_label;
    std::uint32_t callback;
    std::string payload;
  };
  using Item = std::variant<Event, ChannelMessage>;
  using Answer = std::function<void()>;

  void push(Item item);
  /// Main thread: another turn when events wait and no script is in flight (else `evaluated` does it).
  void schedule_rest();

  std::function<void()> schedule_;
  mutable std::mutex mutex_;
  std::deque<Item> queue_;
  std::deque<Answer> answers_;
  bool scheduled_ = false;                        // a flush is due
  bool held_ = false;                             // events wait for a script in flight
  EventListeners listeners_;                      // main thread only
  std::map<std::string, std::size_t> in_flight_;  // main thread only: scripts per window not yet evaluated
  // Main thread only: the script being built per window, kept between turns so that its memory stays (a turn's
  // script is built in place, never copied whole or grown again page by page).
  std::map<std::string, std::string> scripts_;
};

}  // namespace quorvane::shell
