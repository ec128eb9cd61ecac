#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "quorvane/updater/update_info.hpp"

namespace quorvane::updater {

/// The updates that checks have offered to the page, by the handle ("rid") the page passes back, with the
/// package that "download" fetched for a later "install". Thread-safe (one internal mutex).
class UpdateHandles {
 public:
  /// Keeps `info` and returns its new handle (1, 2, ...).
  std::uint32_t add(UpdateInfo info);
  std::optional<UpdateInfo> find(std::uint32_t rid) const;
  /// Keeps a downloaded package for `rid`; false when the handle is unknown.
  bool set_package(std::uint32_t rid, std::vector<std::uint8_t> package);
  /// Hands out the package that "download" kept for `rid`, if any.
  std::optional<std::vector<std::uint8_t>> take_package(std::uint32_t rid);
  /// Forgets `rid`; false when the handle is unknown.
  bool remove(std::uint32_t rid);

 private:
  struct Entry {
    UpdateInfo info;
    std::optional<std::vector<std::uint8_t>> package;
  };
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, Entry> entries_;
};

}  // namespace quorvane::updater
