#pragma once

// The interface between the window shell and the back end: how a page call is answered, how events
// reach the page, and where shared state lives. Nothing here touches GTK, so the back end and its
// tests can use it without a window.

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace quorvane::shell {

/// One answer to one page call. `ok`: `text` is the result's JSON text ("null" for none);
/// otherwise `text` is the error text with which the page's promise rejects (a plain string).
struct Reply {
  bool ok = false;
  std::string text;
  bool dropped = false;  // the resolver was destroyed without an answer
};

/// Answers one page call exactly once: `resolve` or `reject`, from any thread. Move-only; a resolver
/// may be moved to a worker thread. Answers after the first are ignored. A resolver destroyed without
/// an answer rejects the call, so the page never waits forever.
class InvokeResolver {
 public:
  using Sink = std::function<void(Reply)>;

  InvokeResolver(std::string command, std::string window_label, Sink sink);
  InvokeResolver(InvokeResolver&&) noexcept = default;
  InvokeResolver& operator=(InvokeResolver&& other) noexcept;
  InvokeResolver(const InvokeResolver&) = delete;
  InvokeResolver& operator=(const InvokeResolver&) = delete;
  ~InvokeResolver();

  /// Success with a JSON text, which must be valid JSON ("null" for no result).
  void resolve(std::string json_text);
  void resolve(const char* json_text) { resolve(std::string(json_text)); }
  void resolve(const nlohmann::json& value);
  /// Failure; the page's promise rejects with exactly this string.
  void reject(std::string error_text);

  bool answered() const noexcept { return !sink_; }
  const std::string& command() const noexcept { return command_; }
  const std::string& window_label() const noexcept { return window_label_; }

 private:
  void answer(Reply reply);

  std::string command_;
  std::string window_label_;
  Sink sink_;
};

/// Where emitted events go: the shell's windows, or a test's recorder. Must be thread-safe.
class EventSink {
 public:
  virtual ~EventSink() = default;
  /// `payload_json` is our own writers' JSON: it is trusted as it stands, never parsed again.
  virtual void emit(std::string event, std::string payload_json) = 0;
  /// Several events of one name, in order, handed over in one step; empties `payloads`.
  virtual void emit_all(std::string_view event, std::vector<std::string>& payloads) {
    for (auto& p : payloads) emit(std::string(event), std::move(p));
    payloads.clear();
  }
  /// Whether some page listens to `event` now: a producer builds no event that nobody would receive.
  virtual bool listening(std::string_view /*event*/) const { return true; }
  /// Events handed over and not yet delivered to the pages: a producer holds back while they are behind.
  virtual std::size_t backlog() const { return 0; }
};

/// Values registered once before the application runs, one per type; read-only afterwards, so any
/// thread may read it without locking.
class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    values_[std::type_index(typeid(T))] = std::move(value);
  }
  /// The value registered for `T`, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

/// The application as commands see it. Cheap to copy; every copy may be used from any thread.
class AppHandle {
 public:
  AppHandle(std::shared_ptr<EventSink> events, std::shared_ptr<const ManagedState> state);

  /// Sends an event to every window; `payload_json` must be valid JSON. Delivered on the GTK main
  /// thread in emit order, batched per main-loop turn. Never fails: with no listener it goes nowhere.
  void emit(std::string_view event, std::string payload_json) const;
  void emit(std::string_view event, const nlohmann::json& payload) const;
  /// Several events of one name in one hand-over (one main-loop wake at most); empties `payloads`.
  void emit_all(std::string_view event, std::vector<std::string>& payloads) const;
  /// Whether some page listens to `event` now (false without a window).
  bool listening(std::string_view event) const;
  /// Events handed over and not yet delivered to the pages.
  std::size_t backlog() const;

  /// The managed value of type `T` (e.g. `AppState`), or null when none was registered.
  template <class T>
  std::shared_ptr<T> state() const {
    return state_->get<T>();
  }

 private:
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<const ManagedState> state_;
};

/// "invalid args `{key}` for command `{command}`: {reason}": the one argument error of every command, the
/// program's and the facilities' alike.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);
/// "command {command} missing required key {key}": the reason when the arguments lack `key` (or are no object).
std::string missing_key_reason(std::string_view command, std::string_view key);

/// The command router's signature, implemented by the back end (`route_command`, app/backend/router.cpp). For a
/// name it knows it takes the resolver (moves from it), starts the command and returns true; the command answers
/// later from its own task. For any other name it returns false and leaves the resolver untouched, so the shell
/// answers "Command {} not found" with it. Called on the GTK main thread; returns at once.
using CommandRouter =
    std::function<bool(std::string_view name, nlohmann::json args, InvokeResolver&& resolver, AppHandle app)>;

}  // namespace quorvane::shell
