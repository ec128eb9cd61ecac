#pragma once

// What the back end needs from the program that hosts it (the window shell, or a test): a way to answer a
// call, and a way to hand events to the pages. The back end owns this interface and the host implements it;
// nothing here knows of a window.

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

/// One answer to one page call. `ok`: `text` is the result's JSON text ("null" for none);
/// otherwise `text` is the error text with which the page's promise rejects (a plain string).
struct Reply {
  bool ok = false;
  std::string text;
  bool dropped = false;  // the resolver was destroyed without an answer
};

/// Answers one page call exactly once: `resolve` or `reject`, from any thread. Move-only; a resolver
/// may be moved to a worker thread. Answers after the first are ignored. A resolver destroyed without
/// an answer rejects the call, so the page never waits forever. The host's `Sink` takes the one answer
/// and must accept it on any thread, at any time, also after the page that made the call is gone.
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

/// Where the back end's events go: the host's pages, or a test's recorder. Every member may be called from
/// any thread.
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

/// The program's commands as the host calls them: for a name it knows, the back end takes the resolver (moves
/// from it), starts the command and returns true; the command answers later from its own task. For any other
/// name it returns false and leaves the resolver untouched, so the host answers "Command {} not found" with it.
/// Called on the host's main thread; returns at once.
using CommandRouter = std::function<bool(std::string_view name, nlohmann::json args, InvokeResolver&& resolver)>;

/// "invalid args `{key}` for command `{command}`: {reason}": the one argument error of every command, the
/// program's and the host's facilities' alike.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);
/// "command {command} missing required key {key}": the reason when the arguments lack `key` (or are no object).
std::string missing_key_reason(std::string_view command, std::string_view key);

}  // namespace quorvane
