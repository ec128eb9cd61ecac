/*
 * Keeps update descriptions under numeric ids handed out by a counter, each with an optional
 * downloaded package. Every method holds the mutex for its whole body, so callers on several
 * threads see each add, store, take and remove whole. find returns a copy, so nothing refers into
 * the map once the lock is released.
 */
#include "quorvane/updater/update_handles.hpp"

namespace quorvane::updater {

std::uint32_t UpdateHandles::add(UpdateInfo info) {
  std::lock_guard lock(mutex_);
  const std::uint32_t rid = next_++;
  entries_.emplace(rid, Entry{std::move(info), std::nullopt});
  return rid;
}

std::optional<UpdateInfo> UpdateHandles::find(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  if (it == entries_.end()) return std::nullopt;
  // The UpdateInfo is copied out, leaving the stored entry untouched.
  return it->second.info;
}

bool UpdateHandles::set_package(std::uint32_t rid, std::vector<std::uint8_t> package) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  if (it == entries_.end()) return false;
  it->second.package = std::move(package);
  return true;
}

std::optional<std::vector<std::uint8_t>> UpdateHandles::take_package(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  if (it == entries_.end()) return std::nullopt;
  // The stored package is emptied as it is returned, so a second take gives nullopt; an unknown id
  // gives nullopt as well.
  return std::exchange(it->second.package, std::nullopt);
}

bool UpdateHandles::remove(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  // False when the id is unknown or was already removed.
  return entries_.erase(rid) == 1;
}

}  // namespace quorvane::updater
