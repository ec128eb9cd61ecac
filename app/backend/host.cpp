/*
 * Implements the one-shot answer to a page call, plus the two argument-error texts. resolve,
 * reject, move assignment and the destructor all go through answer. answer takes the sink out
 * before calling it, so any later answer, or the resolver's destruction, sends nothing.
 */
#include <quorvane/backend/host.hpp>

#include <utility>

namespace quorvane {

InvokeResolver::InvokeResolver(std::string command, std::string window_label, Sink sink)
    : command_(std::move(command)), window_label_(std::move(window_label)), sink_(std::move(sink)) {}

InvokeResolver& InvokeResolver::operator=(InvokeResolver&& other) noexcept {
  if (this != &other) {
    // The call this resolver still holds is rejected as dropped before the other's call replaces
    // it; otherwise that page would never hear back.
    if (sink_) answer({false, "Command " + command_ + " was dropped without an answer", true});
    command_ = std::move(other.command_);
    window_label_ = std::move(other.window_label_);
    // The exchange nulls the other's sink, so its destructor sends no dropped reply for the call
    // taken over here.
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
  // Compact output, non-ASCII kept as is; invalid UTF-8 in a string becomes U+FFFD instead of
  // throwing.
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

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  // For example, ("connect", "port", "not a number") gives "invalid args `port` for command
  // `connect`: not a number".
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

}  // namespace quorvane
