#pragma once

// The access list that governs the page's calls of plugin commands: built from the capability file and
// the plugins' permission manifests when the program is built, checked on every plugin call.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::shell {

enum class ExecutionContext { local, remote };

/// One grant of one command: who may call it.
struct Grant {
  ExecutionContext context = ExecutionContext::local;
  std::vector<std::string> windows;   // glob patterns matched against the calling window's label
  std::vector<std::string> webviews;  // glob patterns; none granted here
  bool operator==(const Grant&) const = default;
};

/// Command key ("plugin:window|set_size") to its grants, in ascending order of the key's text.
/// Read-only after construction; safe to read from any thread.
struct AccessList {
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;

  /// Empty when the call may proceed, else the rejection text "Command {} not allowed by ACL".
  std::optional<std::string> check(std::string_view key, std::string_view window_label, ExecutionContext caller) const;
};

/// A plugin's permission manifest: its commands and its named sets. Every command `c` has the
/// permissions "allow-c" and "deny-c" (underscores as hyphens), each naming that command alone.
struct PermissionManifest {
  std::vector<std::string> commands;
  std::map<std::string, std::vector<std::string>> sets;  // set name -> member permission identifiers
};

/// Manifests by key: "core", "core:window", "process", "updater", ...
using ManifestMap = std::map<std::string, PermissionManifest>;

/// Reads one manifest from its JSON form: {"commands": [...], "sets": {"default": [...]}}.
PermissionManifest parse_manifest(const nlohmann::json& j);

/// Resolves a capability ({"windows", "local", "permissions"}) against the manifests. Throws
/// std::runtime_error naming the identifier when a permission or set is unknown, or when a window
/// pattern is not a valid glob pattern.
AccessList resolve_access_list(const nlohmann::json& capability, const ManifestMap& manifests);

/// The list resolved at build time from app/config/capabilities and app/shell/permissions.
const AccessList& embedded_access_list();

namespace detail {
/// Glob match with `*`, `?` and bracket classes, as the window patterns use them.
bool glob_match(std::string_view pattern, std::string_view text);
bool valid_glob(std::string_view pattern);
}  // namespace detail

}  // namespace quorvane::shell
