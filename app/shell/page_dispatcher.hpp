#pragma once

// Everything that goes from the native side to the pages: events, channel messages and call answers,
// in one queue in the order they were made, delivered on the GTK main thread in batches.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/command_host.hpp"
#include "shell/plugin.hpp"

namespace quorvane::shell {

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

 private:
  std::uint32_t next_id_ = 1;
  std::map<std::string, std::map<std::string, std::vector<Listener>>> by_window_;
};

/// Thread-safe producer side (emit, send_channel, post) and main-thread consumer side (flush).
/// `schedule` must arrange one later call of `flush` on the main thread; it is called at most once
/// per batch, so however fast events arrive, the main thread sees one script per window and turn.
class PageDispatcher final : public EventSink, public ChannelSink {
 public:
  /// Evaluates a script in one window's page (main thread).
  using Evaluate = std::function<void(const std::string& window_label, const std::string& script)>;

  explicit PageDispatcher(std::function<void()> schedule);

  void emit(std::string event, std::string payload_json) override;
  /// An event for the listeners of one window only.
  void emit_to(std::string window_label, std::string event, std::string payload_json);
  void send_channel(std::string window_label, std::uint32_t callback_id, std::string json_text) override;
  /// Runs `deliver` on the main thread in queue order (a call's answer).
  void post(std::function<void()> deliver);

  /// Main thread: delivers everything queued so far. Script pieces for a window are joined into one
  /// evaluation; an answer first flushes the pieces queued before it, so order holds across both.
  void flush(const Evaluate& evaluate);

  EventListeners& listeners() { return listeners_; }

 private:
  struct Event {
    std::string name, payload;
    std::optional<std::string> target;  // a window label, or every window
  };
  struct ChannelMessage {
    std::string window_label;
    std::uint32_t callback;
    std::string payload;
  };
  using Item = std::variant<Event, ChannelMessage, std::function<void()>>;

  void push(Item item);

  std::function<void()> schedule_;
  std::mutex mutex_;
  std::deque<Item> queue_;
  bool scheduled_ = false;
  EventListeners listeners_;  // main thread only
};

}  // namespace quorvane::shell
