#include "app_handle.hpp"

#include <utility>

namespace quorvane {

AppHandle::AppHandle(std::shared_ptr<EventSink> events, std::shared_ptr<const ManagedState> state)
    : events_(std::move(events)), state_(state ? std::move(state) : std::make_shared<const ManagedState>()) {}

void AppHandle::emit(std::string_view event, std::string payload_json) const {
  if (events_) events_->emit(std::string(event), std::move(payload_json));
}

void AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
  emit(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void AppHandle::emit_all(std::string_view event, std::vector<std::string>& payloads) const {
  if (events_) {
    events_->emit_all(event, payloads);
  } else {
    payloads.clear();
  }
}

bool AppHandle::listening(std::string_view event) const {
  return events_ && events_->listening(event);
}

std::size_t AppHandle::backlog() const {
  return events_ ? events_->backlog() : 0;
}

}  // namespace quorvane
