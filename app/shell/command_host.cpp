/*
 * InvokeResolver holds the one reply owed for a page call: whichever of resolve, reject, move
 * assignment or destruction comes first passes a Reply to the sink, and the sink is then cleared.
 * AppHandle gives facilities event emission and managed state; without an event sink its emits do
 * nothing, nothing counts as listening and the backlog is zero.
 */
#include "shell/command_host.hpp"

#include <utility>

namespace quorvane::shell {

InvokeResolver::InvokeResolver(std::string command, std::string window_label, Sink sink)
    : command_(std::move(command)), window_label_(std::move(window_label)), sink_(std::move(sink)) {}

InvokeResolver& InvokeResolver::operator=(InvokeResolver&& other) noexcept {
  if (this != &other) {
    // A resolver that still owes an answer is answered as dropped before it is overwritten, so
    // that call is not left without a reply.
    if (sink_) answer({false, "Command " + command_ + " was dropped without an answer", true});
    command_ = std::move(other.command_);
    window_label_ = std::move(other.window_label_);
    // Clearing the source's sink keeps its destructor from answering the call a second time.
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

InvokeResolver::~InvokeResolver() {
  if (sink_) answer({false, "Command " + command_ + " was dropped without an answer", true});
}

void InvokeResolver::resolve(std::string json_text) {
  answer({true, std::move(json_text)});
}

void InvokeResolver::resolve(const nlohmann::json& value) {
  // The replace handler substitutes invalid UTF-8 in strings instead of throwing, so resolving a
  // value with bad text still produces a reply.
  answer({true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

void InvokeResolver::reject(std::string error_text) {
  answer({false, std::move(error_text)});
}

void InvokeResolver::answer(Reply reply) {
  // Taking the sink first makes every later answer a no-op, even one from inside the sink.
  auto sink = std::exchange(sink_, nullptr);
  if (sink) sink(std::move(reply));
}

AppHandle::AppHandle(std::shared_ptr<EventSink> events, std::shared_ptr<const ManagedState> state)
    : events_(std::move(events)), state_(state ? std::move(state) : std::make_shared<const ManagedState>()) {}

void AppHandle::emit(std::string_view event, std::string payload_json) const {
  if (events_) events_->emit(std::string(event), std::move(payload_json));
}

void AppHandle::emit_all(std::string_view event, std::vector<std::string>& payloads) const {
  if (events_) {
    events_->emit_all(event, payloads);
  } else {
    // Without a sink the payloads are discarded by emptying the caller's vector.
    payloads.clear();
  }
}

bool AppHandle::listening(std::string_view event) const {
  return events_ && events_->listening(event);
}

std::size_t AppHandle::backlog() const {
  return events_ ? events_->backlog() : 0;
}

void AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
  emit(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Example: ("connect", "port", "expected a number") gives "invalid args `port` for command
// `connect`: expected a number".
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

}  // namespace quorvane::shell
