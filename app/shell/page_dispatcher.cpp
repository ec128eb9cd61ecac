#include "shell/page_dispatcher.hpp"

#include <algorithm>

namespace quorvane::shell {

std::uint32_t EventListeners::listen(const std::string& window_label, const std::string& event, std::uint32_t handler) {
  std::uint32_t id = next_id_++;
  by_window_[window_label][event].push_back({id, handler});
  return id;
}

void EventListeners::unlisten(const std::string& window_label, const std::string& event, std::uint32_t event_id) {
  auto w = by_window_.find(window_label);
  if (w == by_window_.end()) return;
  auto e = w->second.find(event);
  if (e == w->second.end()) return;
  std::erase_if(e->second, [&](const Listener& l) { return l.event_id == event_id; });
  if (e->second.empty()) w->second.erase(e);
}

void EventListeners::clear_window(const std::string& window_label) {
  by_window_.erase(window_label);
}

const std::vector<EventListeners::Listener>* EventListeners::find(const std::string& window_label,
                                                                  const std::string& event) const {
  auto w = by_window_.find(window_label);
  if (w == by_window_.end()) return nullptr;
  auto e = w->second.find(event);
  return e == w->second.end() ? nullptr : &e->second;
}

PageDispatcher::PageDispatcher(std::function<void()> schedule) : schedule_(std::move(schedule)) {}

void PageDispatcher::emit(std::string event, std::string payload_json) {
  push(Event{std::move(event), std::move(payload_json), std::nullopt});
}

void PageDispatcher::emit_to(std::string window_label, std::string event, std::string payload_json) {
  push(Event{std::move(event), std::move(payload_json), std::move(window_label)});
}

void PageDispatcher::send_channel(std::string window_label, std::uint32_t callback_id, std::string json_text) {
  push(ChannelMessage{std::move(window_label), callback_id, std::move(json_text)});
}

void PageDispatcher::post(std::function<void()> deliver) {
  push(std::move(deliver));
}

void PageDispatcher::push(Item item) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(item));
    first = !std::exchange(scheduled_, true);
  }
  if (first) schedule_();
}

void PageDispatcher::flush(const Evaluate& evaluate) {
  std::deque<Item> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    scheduled_ = false;
  }
  // Per window, the JS array elements [callback, message] queued since the last evaluation.
  std::map<std::string, std::string> pending;
  auto add = [&](const std::string& label, std::uint32_t callback, const std::string& message) {
    std::string& s = pending[label];
    s += s.empty() ? "[" : ",[";
    s += std::to_string(callback);
    s += ',';
    s += message;
    s += ']';
  };
  auto evaluate_pending = [&] {
    for (auto& [label, items] : pending)
      evaluate(label, "window.__QUORVANE_INTERNALS__&&window.__QUORVANE_INTERNALS__.__deliver([" + items + "]);");
    pending.clear();
  };

  for (Item& item : batch) {
    if (auto* e = std::get_if<Event>(&item)) {
      // A payload that is not JSON would break the whole batch's script; it is dropped instead.
      if (!nlohmann::json::accept(e->payload)) continue;
      const std::string name = nlohmann::json(e->name).dump();
      for (const auto& [label, events] : listeners_.windows()) {
        auto it = events.find(e->name);
        if (it == events.end() || (e->target && *e->target != label)) continue;
        for (const auto& l : it->second)
          add(label, l.handler,
              R"({"event":)" + name + R"(,"id":)" + std::to_string(l.event_id) + R"(,"payload":)" + e->payload + "}");
      }
    } else if (auto* c = std::get_if<ChannelMessage>(&item)) {
      if (!nlohmann::json::accept(c->payload)) continue;
      add(c->window_label, c->callback, c->payload);
    } else {
      evaluate_pending();
      std::get<std::function<void()>>(item)();
    }
  }
  evaluate_pending();
}

}  // namespace quorvane::shell
