/*
 * Queues events, channel messages and answers from any thread and delivers them to pages in
 * batches on the GLib main loop. Producers append under mutex_ and schedule a turn only when none
 * is scheduled and nothing is held. flush runs every pending answer, takes up to batch_limit
 * queued items, builds one delivery script per window and hands it to evaluate. Each script stays
 * in flight until evaluated is called for its window, and while any script is in flight no items
 * are taken. schedule_rest releases the hold and schedules again while items remain.
 * EventListeners keeps the per-window listener lists read by flush, plus a locked count per event
 * name that answers listening from any thread.
 */
#include "shell/page_dispatcher.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace quorvane::shell {

std::function<void()> main_loop_scheduler(GMainContext* context, std::function<void()> turn) {
  using Turn = std::shared_ptr<const std::function<void()>>;
  std::shared_ptr<GMainContext> loop(g_main_context_ref(context ? context : g_main_context_default()),
                                     g_main_context_unref);
  // The callback is shared, and each idle source owns a heap Turn that its destroy notify deletes,
  // so the callback outlives the scheduler if a source runs later.
  return [loop = std::move(loop), turn = Turn(std::make_shared<const std::function<void()>>(std::move(turn)))] {
    GSource* source = g_idle_source_new();
    // The source runs once at page_delivery_priority and then removes itself.
    g_source_set_priority(source, page_delivery_priority);
    g_source_set_callback(
        source,
        +[](gpointer p) -> gboolean {
          (**static_cast<Turn*>(p))();
          return G_SOURCE_REMOVE;
        },
        new Turn(turn), +[](gpointer p) { delete static_cast<Turn*>(p); });
    g_source_attach(source, loop.get());
    g_source_unref(source);
  };
}

std::uint32_t EventListeners::listen(const std::string& window_label, const std::string& event, std::uint32_t handler) {
  // Ids come from one counter shared by all windows and events, so an id names one listener within
  // its window and event.
  std::uint32_t id = next_id_++;
  by_window_[window_label][event].push_back({id, handler});
  count(event, 1);
  return id;
}

void EventListeners::unlisten(const std::string& window_label, const std::string& event, std::uint32_t event_id) {
  auto w = by_window_.find(window_label);
  if (w == by_window_.end()) return;
  auto e = w->second.find(event);
  if (e == w->second.end()) return;
  const auto removed = std::erase_if(e->second, [&](const Listener& l) { return l.event_id == event_id; });
  // The name count drops by the number actually removed, which is zero for an unknown id; an
  // emptied event entry is erased so that find and flush skip it.
  count(event, -static_cast<std::ptrdiff_t>(removed));
  if (e->second.empty()) w->second.erase(e);
}

void EventListeners::clear_window(const std::string& window_label) {
  auto w = by_window_.find(window_label);
  if (w == by_window_.end()) return;
  for (const auto& [event, listeners] : w->second) count(event, -static_cast<std::ptrdiff_t>(listeners.size()));
  by_window_.erase(w);
}

bool EventListeners::listening(std::string_view event) const {
  std::lock_guard lock(names_mutex_);
  return listened_.find(event) != listened_.end();
}

void EventListeners::count(const std::string& event, std::ptrdiff_t delta) {
  std::lock_guard lock(names_mutex_);
  auto& n = listened_[event];
  // A count that reaches zero erases the name, so listening is true only while some window has at
  // least one listener for it.
  n = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(n) + delta);
  if (n == 0) listened_.erase(event);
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
  std::string name_json = nlohmann::json(event).dump();
  push(Event{std::move(event), std::move(name_json), std::move(payload_json), std::nullopt});
}

void PageDispatcher::emit_all(std::string_view event, std::vector<std::string>& payloads) {
  if (payloads.empty()) return;
  const std::string name(event);
  const std::string name_json = nlohmann::json(name).dump();
  bool first;
  {
    std::lock_guard lock(mutex_);
    for (auto& p : payloads) queue_.push_back(Event{name, name_json, std::move(p), std::nullopt});
    // The whole batch costs one wake at most: only a producer that finds no turn scheduled and
    // nothing held schedules one.
    first = !held_ && !scheduled_;
    if (first) scheduled_ = true;
  }
  payloads.clear();
  if (first) schedule_();
}

std::size_t PageDispatcher::backlog() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void PageDispatcher::emit_to(std::string window_label, std::string event, std::string payload_json) {
  std::string name_json = nlohmann::json(event).dump();
  push(Event{std::move(event), std::move(name_json), std::move(payload_json), std::move(window_label)});
}

void PageDispatcher::send_channel(std::string window_label, std::uint32_t callback_id, std::string json_text) {
  push(ChannelMessage{std::move(window_label), callback_id, std::move(json_text)});
}

void PageDispatcher::post(std::function<void()> deliver) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(deliver));
    // Answers ignore held_: they run at the start of the next turn even while a script is in
    // flight.
    first = !std::exchange(scheduled_, true);
  }
  if (first) schedule_();
}

void PageDispatcher::push(Item item) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(item));
    // While a script is in flight, `evaluated` schedules the next turn.
    first = !held_ && !scheduled_;
    if (first) scheduled_ = true;
  }
  if (first) schedule_();
}

void PageDispatcher::flush(const Evaluate& evaluate) {
  std::vector<Item> batch;
  std::deque<Answer> answers;
  {
    std::lock_guard lock(mutex_);
    // No items are taken while any window has a script in flight, but the answers are still
    // swapped out and run.
    const std::size_t n = in_flight_.empty() ? std::min(queue_.size(), batch_limit) : 0;
    batch.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    answers.swap(answers_);
    // Cleared before delivery, so producers pushing during this turn can schedule the next one
    // unless delivery is held.
    scheduled_ = false;
  }
  // Per window, a script that delivers the JS array elements [callback, message] queued since the last evaluation.
  static constexpr std::string_view script_head =
      "window.__QUORVANE_INTERNALS__&&window.__QUORVANE_INTERNALS__.__deliver([";
  static constexpr std::string_view script_tail = "]);";
  auto add = [&](const std::string& label, std::uint32_t callback) -> std::string& {
    std::string& s = scripts_[label];
    if (s.empty()) {
      s += script_head;
      s += '[';
    } else {
      s += ",[";
    }
    s += std::to_string(callback);
    s += ',';
    return s;
  };
  auto evaluate_pending = [&] {
    for (auto& [label, script] : scripts_) {
      if (script.empty()) continue;
      script += script_tail;
      // Each evaluation counts one in flight for its window until evaluated reports it done.
      ++in_flight_[label];
      evaluate(label, script);
      script.clear();
    }
  };
  auto deliver = [&](Item& item) {
    if (auto* e = std::get_if<Event>(&item)) {
      for (const auto& [label, events] : listeners_.windows()) {
        auto it = events.find(e->name);
        // An event goes to each window with listeners for its name, or only to its target; e.g.
        // two listeners in one window add two [handler, {event, id, payload}] elements to that
        // window's script.
        if (it == events.end() || (e->target && *e->target != label)) continue;
        for (const auto& l : it->second) {
          std::string& s = add(label, l.handler);
          s += R"({"event":)";
          s += e->name_json;
          s += R"(,"id":)";
          s += std::to_string(l.event_id);
          s += R"(,"payload":)";
          s += e->payload;
          s += "}]";
        }
      }
    } else {
      auto& c = std::get<ChannelMessage>(item);
      // A channel message becomes [callback, payload] in its window's script, with the payload
      // spliced in as raw JSON text.
      add(c.window_label, c.callback) += c.payload + ']';
    }
  };

  // Answers first: a page waiting for one never waits behind the turn's events, however many there are.
  for (Answer& answer : answers) answer();
  for (auto& item : batch) deliver(item);
  evaluate_pending();

  schedule_rest();
}

void PageDispatcher::evaluated(const std::string& window_label) {
  auto it = in_flight_.find(window_label);
  if (it == in_flight_.end()) return;
  if (--it->second == 0) in_flight_.erase(it);
  schedule_rest();
}

void PageDispatcher::forget_window(const std::string& window_label) {
  // Dropping a closed window's counters releases the hold, so its unfinished script cannot stall
  // delivery to the other windows.
  in_flight_.erase(window_label);
  scripts_.erase(window_label);
  schedule_rest();
}

void PageDispatcher::schedule_rest() {
  bool more;
  {
    std::lock_guard lock(mutex_);
    held_ = !in_flight_.empty();
    more = !held_ && !queue_.empty() && !std::exchange(scheduled_, true);
  }
  if (more) schedule_();
}

}  // namespace quorvane::shell
