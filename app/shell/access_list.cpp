/*
 * Builds and checks the access list for plugin commands. `resolve_access_list` expands each
 * permission identifier of a capability through the manifests' named sets, recursing until it
 * reaches the allow- or deny- permissions of single commands. Every command key it finds gets the
 * one grant built from the capability's windows and local flag. `check` then lets a call through
 * only when its key has a matching allow grant and no matching deny grant, so a deny always wins.
 */
#include "shell/access_list.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

namespace quorvane::shell {

namespace detail {

// Both views are copied into strings because `fnmatch` needs null-terminated text. With flags 0,
// `*` also matches `/` and a backslash escapes the next character.
bool glob_match(std::string_view pattern, std::string_view text) {
  return fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), 0) == 0;
}

// A `!` or `^` right after `[` negates the class, and a `]` right after that is a literal member.
// So "[]a]" stays open until its second `]`. The empty pattern is also rejected.
bool valid_glob(std::string_view pattern) {
  // An unterminated bracket class or a trailing escape makes a pattern that can never be meant.
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      if (i + 1 == pattern.size()) return false;
      ++i;
    } else if (c == '[' && !in_class) {
      in_class = true;
      if (i + 1 < pattern.size() && (pattern[i + 1] == '!' || pattern[i + 1] == '^')) ++i;
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') ++i;
    } else if (c == ']' && in_class) {
      in_class = false;
    }
  }
  return !pattern.empty() && !in_class;
}

}  // namespace detail

std::optional<std::string> AccessList::check(std::string_view key, std::string_view window_label,
                                             ExecutionContext caller) const {
  // A grant matches only when its context equals the caller's and at least one of its window
  // patterns matches the label; its webview patterns are not consulted.
  auto matches = [&](const std::vector<Grant>& grants) {
    return std::any_of(grants.begin(), grants.end(), [&](const Grant& g) {
      return g.context == caller && std::any_of(g.windows.begin(), g.windows.end(), [&](const std::string& p) {
               return detail::glob_match(p, window_label);
             });
    });
  };
  // A key with no deny entry counts as not denied. A key with no allow entry is refused, so
  // unknown commands are always rejected.
  auto denied_it = denied.find(std::string(key));
  bool is_denied = denied_it != denied.end() && matches(denied_it->second);
  auto it = allowed.find(std::string(key));
  if (!is_denied && it != allowed.end() && matches(it->second)) return std::nullopt;
  // For example: "Command plugin:window|set_size not allowed by ACL".
  return "Command " + std::string(key) + " not allowed by ACL";
}

// A missing "commands" or "sets" becomes empty; a value of the wrong JSON type throws from
// `value`.
PermissionManifest parse_manifest(const nlohmann::json& j) {
  PermissionManifest m;
  m.commands = j.value("commands", std::vector<std::string>{});
  m.sets = j.value("sets", std::map<std::string, std::vector<std::string>>{});
  return m;
}

namespace {

// "set_size" becomes "set-size".
std::string to_permission_name(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

// "core:window:allow-set-size" -> {"core:window", "allow-set-size"}; "core:default" -> {"core", "default"}.
std::pair<std::string, std::string> split_identifier(const std::string& id) {
  // Splitting at the last colon means the name never contains one. An identifier with no colon
  // names the manifest's "default" set.
  auto pos = id.rfind(':');
  if (pos == std::string::npos) return {id, "default"};
  return {id.substr(0, pos), id.substr(pos + 1)};
}

// "core:window" becomes "window"; "process" stays as it is.
std::string plugin_name(const std::string& manifest_key) {
  constexpr std::string_view core_prefix = "core:";
  if (manifest_key.starts_with(core_prefix)) return manifest_key.substr(core_prefix.size());
  return manifest_key;
}

struct Resolved {
  std::set<std::string> allow;
  std::set<std::string> deny;
};

// `stack` holds the sets being expanded on the current path. Meeting `id` on it again means a
// cycle, for example set a includes b and b includes a.
void resolve_permission(const std::string& id, const ManifestMap& manifests, Resolved& out,
                        std::vector<std::string>& stack) {
  if (std::find(stack.begin(), stack.end(), id) != stack.end())
    throw std::runtime_error("permission set " + id + " includes itself");
  auto [manifest_key, name] = split_identifier(id);
  auto m = manifests.find(manifest_key);
  if (m == manifests.end()) throw std::runtime_error("unknown permission " + id + ": no manifest " + manifest_key);
  const PermissionManifest& manifest = m->second;

  // Sets are looked up before command permissions, so a set named like "allow-x" takes precedence.
  if (auto set = manifest.sets.find(name); set != manifest.sets.end()) {
    stack.push_back(id);
    for (const std::string& member : set->second) {
      // A member without a manifest prefix names a permission of the same manifest.
      std::string full = member.find(':') == std::string::npos ? manifest_key + ":" + member : member;
      resolve_permission(full, manifests, out, stack);
    }
    // Popping here lets sibling branches include the same set again without it being taken for a
    // cycle.
    stack.pop_back();
    return;
  }
  for (const std::string& command : manifest.commands) {
    // Manifest "core:window" with command "set_size" gives key "plugin:window|set_size", matched
    // by "allow-set-size" or "deny-set-size".
    std::string key = "plugin:" + plugin_name(manifest_key) + "|" + command;
    if (name == "allow-" + to_permission_name(command)) {
      out.allow.insert(key);
      return;
    }
    if (name == "deny-" + to_permission_name(command)) {
      out.deny.insert(key);
      return;
    }
  }
  throw std::runtime_error("unknown permission " + id);
}

}  // namespace

AccessList resolve_access_list(const nlohmann::json& capability, const ManifestMap& manifests) {
  Grant grant;
  // When "local" is absent, the grant is for local callers.
  grant.context = capability.value("local", true) ? ExecutionContext::local : ExecutionContext::remote;
  grant.windows = capability.at("windows").get<std::vector<std::string>>();
  for (const std::string& p : grant.windows)
    if (!detail::valid_glob(p)) throw std::runtime_error("invalid window pattern " + p);

  Resolved resolved;
  for (const auto& id : capability.at("permissions")) {
    // Each top-level identifier starts with an empty stack, so a set listed twice at the top is
    // simply expanded twice.
    std::vector<std::string> stack;
    resolve_permission(id.get<std::string>(), manifests, resolved, stack);
  }
  AccessList list;
  // Every key gets the same grant. A key that lands in both maps is refused by `check`.
  for (const std::string& key : resolved.allow) list.allowed[key].push_back(grant);
  for (const std::string& key : resolved.deny) list.denied[key].push_back(grant);
  return list;
}

}  // namespace quorvane::shell
