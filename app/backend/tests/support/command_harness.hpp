#pragma once

// Drives the back end through its command interface alone: a command name and JSON arguments in, a
// JSON reply or an error text and the emitted events out. No window: events go to a recorder.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app_handle.hpp"
#include "router.hpp"
#include "state.hpp"

namespace quorvane::testing {

struct Event {
  std::string name;
  nlohmann::json payload;
};

/// Records every emitted event, in emit order, as a page would receive them: it listens to every event while
/// `listens` holds, and reports `behind` events not yet delivered. Thread-safe.
class RecordingSink : public EventSink {
 public:
  void emit(std::string event, std::string payload_json) override {
    ++count;
    if (!keeps) return;
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::move(event), nlohmann::json::parse(payload_json)});
    }
    changed_.notify_all();
  }
  void emit_all(std::string_view event, std::vector<std::string>& payloads) override {
    ++hand_overs;
    EventSink::emit_all(event, payloads);
  }
  bool listening(std::string_view) const override { return listens; }
  std::size_t backlog() const override {
    ++backlog_asked;
    return behind;
  }

  std::atomic<bool> listens{true};
  std::atomic<std::size_t> behind{0};
  std::atomic<std::size_t> hand_overs{0};             // calls of emit_all
  std::atomic<std::size_t> count{0};                  // events emitted
  std::atomic<bool> keeps{true};                      // false: events are only counted (a benchmark's sink)
  mutable std::atomic<std::size_t> backlog_asked{0};  // calls of backlog: a forwarder had records to hand over

  /// The events named `name` so far.
  std::vector<nlohmann::json> named(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e.payload);
    return out;
  }

  /// Waits until `done(events named name)` holds; false after `limit`.
  bool wait_for(const std::string& name, const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::vector<nlohmann::json> matching;
      for (const auto& e : events_)
        if (e.name == name) matching.push_back(e.payload);
      return done(matching);
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

struct Answer {
  bool ok = false;
  std::string text;  // the JSON text on success, the error text otherwise
  nlohmann::json json() const { return nlohmann::json::parse(text); }
};

/// One application: its own AppState and event recorder over the program's worker pool.
class CommandHarness {
 public:
  CommandHarness() : app_(events, make_managed(state)) {}
  /// An application whose AppState is `custom` (null: none is registered).
  explicit CommandHarness(std::shared_ptr<AppState> custom)
      : state(std::move(custom)), app_(events, make_managed(state)) {}

  /// Ends what the test left running. The event forwarders hold the application, and through it the
  /// state, so a client or a slave left in place would outlive the test and keep its peer waiting.
  ~CommandHarness() {
    for (const char* name : {"sim_stop", "slave_stop", "disconnect"}) call(name);
  }

  /// Starts a call; empty when the router does not know the name.
  std::optional<std::future<Answer>> start(const std::string& name, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    InvokeResolver resolver(name, "main", [promise](Reply reply) {
      promise->set_value(Answer{reply.ok, std::move(reply.text)});
    });
    if (!route_command(name, std::move(args), std::move(resolver), app_)) {
      // The router left the call to us, unanswered.
      if (resolver.answered()) throw std::logic_error("the router answered a call it did not take");
      return std::nullopt;
    }
    return future;
  }

  /// Runs a call to its answer (the test fails loudly on a hang rather than blocking forever).
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
              std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto future = start(name, std::move(args));
    if (!future) return Answer{false, "<unknown command>"};
    if (future->wait_for(limit) != std::future_status::ready) return Answer{false, "<no answer in time>"};
    return future->get();
  }

  std::shared_ptr<RecordingSink> events = std::make_shared<RecordingSink>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();

 private:
  static std::shared_ptr<const ManagedState> make_managed(std::shared_ptr<AppState> s) {
    auto managed = std::make_shared<ManagedState>();
    if (s) managed->manage(std::move(s));
    return managed;
  }
  AppHandle app_;
};

}  // namespace quorvane::testing
