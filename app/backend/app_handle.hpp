#pragma once

// The application as the back end's commands see it: the host's event sink and the values the program
// registered once at start (AppState among them).

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <quorvane/backend/host.hpp>

namespace quorvane {

/// Values registered once before the first command, one per type; read-only afterwards, so any thread may
/// read it without locking.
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

  /// Sends an event to every page; `payload_json` must be valid JSON. Never fails: with no listener, or no
  /// host, it goes nowhere.
  void emit(std::string_view event, std::string payload_json) const;
  void emit(std::string_view event, const nlohmann::json& payload) const;
  /// Several events of one name in one hand-over; empties `payloads`.
  void emit_all(std::string_view event, std::vector<std::string>& payloads) const;
  /// Whether some page listens to `event` now (false without a host).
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

}  // namespace quorvane
