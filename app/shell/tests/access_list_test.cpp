/*
 * Tests how a capability file and permission manifests resolve into an `AccessList`, and how its
 * `check` decides calls. The real manifests and capability are read from paths set at build time
 * and resolved afresh. The result is compared with expected keys and with the list embedded in the
 * program. Small hand-written manifests cover deny precedence, nested sets and rejected input.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/access_list.hpp"

namespace quorvane::shell {
namespace {

nlohmann::json read_json(const std::filesystem::path& p) {
  std::ifstream in(p);
  return nlohmann::json::parse(in);
}

ManifestMap real_manifests() {
  ManifestMap m;
  // Each manifest is stored under its own "manifest" field; `at` throws when a file lacks that
  // field, which fails the test.
  for (const auto& e : std::filesystem::directory_iterator(QUORVANE_PERMISSIONS_DIR)) {
    auto j = read_json(e.path());
    m[j.at("manifest").get<std::string>()] = parse_manifest(j);
  }
  return m;
}

AccessList real_list() {
  return resolve_access_list(read_json(QUORVANE_CAPABILITY_FILE), real_manifests());
}

TEST(AccessList, ResolvesTheCapabilityToOneHundredKeysInOrder) {
  ManifestMap manifests = real_manifests();
  EXPECT_EQ(manifests.size(), 12u);
  AccessList list = real_list();
  ASSERT_EQ(list.allowed.size(), 100u);
  EXPECT_TRUE(list.denied.empty());

  std::vector<std::string> keys;
  for (const auto& [key, grants] : list.allowed) {
    keys.push_back(key);
    ASSERT_EQ(grants.size(), 1u) << key;
    // Every granted key carries the same single grant: local context, window pattern "main", and
    // an empty last part.
    EXPECT_EQ(grants[0], (Grant{ExecutionContext::local, {"main"}, {}})) << key;
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.front(), "plugin:app|bundle_type");
  EXPECT_EQ(keys.back(), "plugin:window|title");

  std::map<std::string, int> per_plugin;
  // Seven is the length of "plugin:", so "plugin:window|title" counts toward "window".
  for (const auto& k : keys) per_plugin[k.substr(7, k.find('|') - 7)]++;
  // The eleven counts add up to the hundred keys asserted above.
  const std::map<std::string, int> expected{{"app", 8},     {"event", 4},   {"image", 5},     {"menu", 22},
                                            {"path", 8},    {"process", 2}, {"resources", 1}, {"tray", 12},
                                            {"updater", 4}, {"webview", 4}, {"window", 30}};
  EXPECT_EQ(per_plugin, expected);

  for (const char* k :
       {"plugin:window|set_size", "plugin:window|center", "plugin:window|current_monitor", "plugin:app|version",
        "plugin:event|listen", "plugin:event|unlisten", "plugin:process|restart", "plugin:process|exit",
        "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
        "plugin:updater|download_and_install", "plugin:webview|internal_toggle_devtools", "plugin:resources|close"})
    EXPECT_TRUE(list.allowed.contains(k)) << k;
  // The webview facility's default set grants four of its eighteen commands; window setters stay out.
  for (const char* k : {"plugin:window|set_position", "plugin:window|set_decorations", "plugin:webview|print",
                        "plugin:webview|set_webview_size", "plugin:app|app_hide"})
    EXPECT_FALSE(list.allowed.contains(k)) << k;
}

// Fails whenever the embedded list no longer matches what the current source files resolve to.
TEST(AccessList, EmbeddedListIsTheResolvedOne) {
  const AccessList& embedded = embedded_access_list();
  AccessList resolved = real_list();
  EXPECT_EQ(embedded.allowed, resolved.allowed);
  EXPECT_EQ(embedded.denied, resolved.denied);
}

TEST(AccessList, CheckAllowsGrantedCallsFromTheMainWindowOnly) {
  const AccessList& list = embedded_access_list();
  struct Case {
    std::string key, window;
    ExecutionContext context;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"plugin:window|set_size", "main", ExecutionContext::local, std::nullopt},
      {"plugin:window|center", "main", ExecutionContext::local, std::nullopt},
      {"plugin:window|set_position", "main", ExecutionContext::local,
       "Command plugin:window|set_position not allowed by ACL"},
      {"plugin:window|set_decorations", "main", ExecutionContext::local,
       "Command plugin:window|set_decorations not allowed by ACL"},
      {"plugin:window|set_size", "other", ExecutionContext::local, "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:window|set_size", "main", ExecutionContext::remote, "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:nothing|here", "main", ExecutionContext::local, "Command plugin:nothing|here not allowed by ACL"},
      {"plugin:window|set_size", "mainx", ExecutionContext::local,
       "Command plugin:window|set_size not allowed by ACL"},  // a pattern matches the whole label
  };
  // `check` returns no value for an allowed call and the error text otherwise. Each failing case
  // changes one of command, window, context or facility, or gives a label that the pattern matches
  // only in part.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " from " + c.window);
    EXPECT_EQ(list.check(c.key, c.window, c.context), c.result);
  }
}

TEST(AccessList, DenyWinsAndSetsResolveRecursively) {
  ManifestMap m;
  m["core:window"] = parse_manifest(nlohmann::json::parse(
      R"({"commands": ["set_size", "center", "title"], "sets": {"default": ["allow-title", "allow-center"]}})"));
  m["core"] =
      parse_manifest(nlohmann::json::parse(R"({"commands": [], "sets": {"default": ["core:window:default"]}})"));
  // "core:default" names "core:window:default", which grants title and center. The deny of center
  // is also listed, so center sits in both allowed and denied, and `check` refuses it.
  auto list = resolve_access_list(
      nlohmann::json::parse(R"({"windows": ["ma*"], "permissions": ["core:default", "core:window:deny-center"]})"), m);
  EXPECT_EQ(list.allowed.size(), 2u);
  EXPECT_EQ(list.denied.size(), 1u);
  EXPECT_EQ(list.check("plugin:window|title", "main", ExecutionContext::local), std::nullopt);
  EXPECT_EQ(list.check("plugin:window|center", "main", ExecutionContext::local),
            "Command plugin:window|center not allowed by ACL");
}

TEST(AccessList, ResolutionRejectsUnknownPermissionsAndBadPatterns) {
  ManifestMap m;
  m["process"] =
      parse_manifest(nlohmann::json::parse(R"({"commands": ["exit"], "sets": {"default": ["allow-exit"]}})"));
  // Each of these makes resolution throw: an unknown permission of a known manifest, an unknown
  // manifest, and an unbalanced bracket in a window pattern.
  const char* bad[] = {
      R"({"windows": ["main"], "permissions": ["process:allow-restart"]})",
      R"({"windows": ["main"], "permissions": ["nothing:default"]})",
      R"({"windows": ["main["], "permissions": ["process:default"]})",
  };
  for (const char* capability : bad) {
    SCOPED_TRACE(capability);
    EXPECT_THROW(resolve_access_list(nlohmann::json::parse(capability), m), std::runtime_error);
  }
}

}  // namespace
}  // namespace quorvane::shell
