// The pieces of the update facility that need no network: reading release descriptions, the page's JSON
// forms, the handle table, endpoint placeholders and the settings that `Updater::create` accepts.
#include <gtest/gtest.h>

#include "quorvane/updater/build_settings.hpp"
#include "quorvane/updater/download_event.hpp"
#include "quorvane/updater/update_handles.hpp"
#include "quorvane/updater/update_info.hpp"
#include "quorvane/updater/updater.hpp"

namespace quorvane::updater {
namespace {

using nlohmann::json;

// Shared release description in the direct form, with url and signature at the top level; the
// tests below derive variants from it by changing one key, so each case differs from a valid body
// in exactly one place.
const json kDirect = {{"version", "1.3.5"},
                      {"notes", "Fixes"},
                      {"pub_date", "2024-05-01T10:00:00Z"},
                      {"url", "https://updates.example.test/quorvane-1.3.5"},
                      {"signature", "c2ln"}};

TEST(ParseRelease, ReadsTheDirectAndThePerPlatformForms) {
  // The platform key and the current version are arguments rather than body fields;
  // current_version is echoed from the argument, and raw must equal the whole input JSON.
  auto direct = parse_release(kDirect, "linux-x86_64", "1.3.4");
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->version, "1.3.5");
  EXPECT_EQ(direct->current_version, "1.3.4");
  EXPECT_EQ(direct->notes, "Fixes");
  EXPECT_EQ(direct->pub_date, "2024-05-01T10:00:00Z");
  EXPECT_EQ(direct->url, "https://updates.example.test/quorvane-1.3.5");
  EXPECT_EQ(direct->signature, "c2ln");
  EXPECT_EQ(direct->raw, kDirect);

  // In the per-platform form, url and signature come from the entry whose key matches the
  // requested platform, and the windows entry is skipped. Notes and pub_date are absent here, and
  // the parse leaves them as empty strings instead of failing.
  const json per_platform = {{"version", "2.0.0"},
                             {"platforms",
                              {{"windows-x86_64", {{"url", "https://h.test/win"}, {"signature", "d2lu"}}},
                               {"linux-x86_64", {{"url", "https://h.test/linux"}, {"signature", "bGludXg="}}}}}};
  auto platform = parse_release(per_platform, "linux-x86_64", "1.3.4");
  ASSERT_TRUE(platform) << platform.error();
  EXPECT_EQ(platform->url, "https://h.test/linux");
  EXPECT_EQ(platform->signature, "bGludXg=");
  EXPECT_EQ(platform->notes, "");
  EXPECT_EQ(platform->pub_date, "");
}

TEST(ParseRelease, NamesWhatIsWrong) {
  // with sets one key on a copy of kDirect and without erases one, so the shared constant itself
  // is never changed.
  auto with = [](const char* key, json value) {
    json j = kDirect;
    j[key] = std::move(value);
    return j;
  };
  auto without = [](const char* key) {
    json j = kDirect;
    j.erase(key);
    return j;
  };
  struct Case {
    const char* name;
    json body;
    const char* error;
  };
  // Each case pairs a broken body with a fragment that the error text must contain. Wording around
  // the fragment may change without breaking the test. The last two cases show that platform
  // errors name the platform key and the path inside "platforms".
  const Case cases[] = {
      {"an array", json::array({kDirect}), "not a JSON object"},
      {"no version", without("version"), "\"version\" is missing"},
      {"numeric version", with("version", 135), "\"version\" is not a string"},
      {"version not semantic", with("version", "1.3"), "not a semantic version"},
      {"notes not text", with("notes", 5), "\"notes\" is not a string"},
      {"pub_date not RFC 3339", with("pub_date", "May 1st"), "RFC 3339"},
      {"no url", without("url"), "\"url\" is missing"},
      {"no signature", without("signature"), "\"signature\" is missing"},
      {"plain http package", with("url", "http://updates.example.test/p"), "not an https address"},
      {"no package at all", json{{"version", "1.3.5"}}, "neither \"url\" nor \"platforms\""},
      {"platform missing",
       json{{"version", "1.3.5"}, {"platforms", {{"windows-x86_64", {{"url", "https://h/w"}, {"signature", "s"}}}}}},
       "no entry for linux-x86_64"},
      {"platform entry without url",
       json{{"version", "1.3.5"}, {"platforms", {{"linux-x86_64", {{"signature", "s"}}}}}},
       "\"url\" is missing in \"platforms\".linux-x86_64"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE attaches the case name to any failure in this iteration; otherwise the loop
    // would report only the assertion's source line.
    SCOPED_TRACE(c.name);
    auto r = parse_release(c.body, "linux-x86_64", "1.3.4");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  // null notes and a date with an offset and fractions are fine.
  json lenient = with("notes", nullptr);
  lenient["pub_date"] = "2024-05-01T10:00:00.123+02:00";
  // Both relaxations are applied to one body, so this passes only if each of them is accepted.
  EXPECT_TRUE(parse_release(lenient, "linux-x86_64", "1.3.4"));
}

TEST(PageJson, DescribesTheUpdateWithItsHandle) {
  auto info = *parse_release(kDirect, "linux-x86_64", "1.3.4");
  // The page form renames fields (notes becomes body, pub_date becomes date) and places the handle
  // as rid next to the unchanged raw description.
  EXPECT_EQ(to_page_json(info, 7), (json{{"rid", 7},
                                         {"currentVersion", "1.3.4"},
                                         {"version", "1.3.5"},
                                         {"date", "2024-05-01T10:00:00Z"},
                                         {"body", "Fixes"},
                                         {"rawJson", kDirect}}));
  // Once cleared, notes and date must come out as JSON null rather than as empty strings.
  info.notes.clear();
  info.pub_date.clear();
  auto j = to_page_json(info, 8);
  EXPECT_TRUE(j.at("date").is_null());
  EXPECT_TRUE(j.at("body").is_null());
}

TEST(PageJson, ProgressEventsHaveTheChannelForm) {
  // nlohmann's default object type keeps keys sorted, which makes these exact dump comparisons
  // stable. An unset content length drops the key and leaves an empty data object, and Finished
  // has no data key at all.
  EXPECT_EQ(to_json(DownloadStarted{3000}).dump(), R"({"data":{"contentLength":3000},"event":"Started"})");
  EXPECT_EQ(to_json(DownloadStarted{}).dump(), R"({"data":{},"event":"Started"})");
  EXPECT_EQ(to_json(DownloadProgress{1000}).dump(), R"({"data":{"chunkLength":1000},"event":"Progress"})");
  EXPECT_EQ(to_json(DownloadFinished{}).dump(), R"({"event":"Finished"})");
}

TEST(UpdateHandles, KeepsOffersAndTheirPackagesByHandle) {
  UpdateHandles handles;
  auto info = *parse_release(kDirect, "linux-x86_64", "1.3.4");
  // The second add uses the same info with a changed version. Because find(a) must still report
  // 1.3.5, the table has to keep what it had when add was called.
  const auto a = handles.add(info);
  info.version = "1.3.6";
  const auto b = handles.add(info);
  EXPECT_NE(a, b);
  EXPECT_EQ(handles.find(a)->version, "1.3.5");
  EXPECT_EQ(handles.find(b)->version, "1.3.6");
  // b + 1 serves as a handle that add did not return.
  EXPECT_FALSE(handles.find(b + 1));

  // There is no package until set_package stores one, and set_package refuses unknown handles.
  // take_package hands the bytes out once and reports none afterwards.
  EXPECT_FALSE(handles.take_package(a));
  EXPECT_TRUE(handles.set_package(a, {1, 2, 3}));
  EXPECT_FALSE(handles.set_package(b + 1, {1}));
  EXPECT_EQ(handles.take_package(a), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(handles.take_package(a));  // taken once

  // Removing a handle succeeds only once and affects only that handle, so b stays findable.
  EXPECT_TRUE(handles.remove(a));
  EXPECT_FALSE(handles.remove(a));
  EXPECT_FALSE(handles.find(a));
  EXPECT_TRUE(handles.find(b));
}

TEST(Endpoint, FillsEveryPlaceholder) {
  // Every occurrence of each known placeholder is replaced, including the repeated
  // {{current_version}}. An unknown placeholder is left exactly as written.
  EXPECT_EQ(fill_endpoint("https://h/update/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}", "linux",
                          "x86_64", "1.3.4"),
            "https://h/update/linux/x86_64/1.3.4?v=1.3.4");
  EXPECT_EQ(fill_endpoint("https://h/{{unknown}}", "linux", "x86_64", "1.3.4"), "https://h/{{unknown}}");
}

// Minimal config for Updater::create: a valid current version and an existing executable, with
// target and arch left at their defaults.
UpdaterConfig config() {
  UpdaterConfig c;
  c.current_version = "1.3.4";
  c.executable = "/usr/bin/true";
  return c;
}

TEST(UpdaterCreate, AcceptsTheBuildSettings) {
  const json settings = build_updater_settings();
  ASSERT_EQ(settings.at("endpoints").size(), 1u);
  // Shape of the generated settings: exactly one endpoint and a pubkey string 152 characters long.
  EXPECT_EQ(settings.at("pubkey").get<std::string>().size(), 152u);
  const std::string filled = fill_endpoint(settings.at("endpoints")[0].get<std::string>(), "linux", "x86_64", "1.3.4");
  EXPECT_EQ(filled, "https://" + std::string(kUpdateHost) + "/update/linux/x86_64/1.3.4");
  auto u = Updater::create(settings, config());
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->executable(), "/usr/bin/true");
}

TEST(UpdaterCreate, RefusesUnusableSettings) {
  const json good = build_updater_settings();
  // A null value means "erase the key", so one helper builds both the missing-key and the
  // replaced-key cases.
  auto with = [&](const char* key, json value) {
    json j = good;
    if (value.is_null()) {
      j.erase(key);
    } else {
      j[key] = std::move(value);
    }
    return j;
  };
  struct Case {
    const char* name;
    json settings;
    const char* error;
  };
  // Every endpoint must be https, even when only one of several is not, and ftp or scheme-less
  // addresses fail the same check. Pubkey errors cover both text that is not base64 and base64
  // that is not a key.
  const Case cases[] = {
      {"not an object", json::array(), "not a JSON object"},
      {"no endpoints", with("endpoints", nullptr), "\"endpoints\""},
      {"empty endpoints", with("endpoints", json::array()), "\"endpoints\""},
      {"endpoint not text", with("endpoints", json::array({5})), "not a string"},
      {"plain http",
       with("endpoints", json::array({"http://127.0.0.1:1/update/{{target}}/{{arch}}/{{current_version}}"})),
       "only https"},
      {"one of two is plain http", with("endpoints", json::array({"https://a.test/u", "http://b.test/u"})),
       "only https"},
      {"other scheme", with("endpoints", json::array({"ftp://a.test/u"})), "only https"},
      {"no scheme", with("endpoints", json::array({"a.test/update"})), "only https"},
      {"no pubkey", with("pubkey", nullptr), "\"pubkey\""},
      {"pubkey not base64", with("pubkey", "***"), "public key"},
      {"pubkey not a key", with("pubkey", "aGVsbG8="), "public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = Updater::create(c.settings, config());
    ASSERT_FALSE(u);
    EXPECT_NE(u.error().find(c.error), std::string::npos) << u.error();
  }
  // The settings are valid here; only the config's current version is malformed, which shows that
  // create also parses current_version.
  auto bad_version = config();
  bad_version.current_version = "1.3";
  EXPECT_FALSE(Updater::create(good, bad_version));
}

TEST(UpdaterCreate, FindsTheRunningExecutableWhenNoneIsGiven) {
  auto c = config();
  // An empty executable makes create find the running program. The expected filename is this test
  // binary's own name, and target is filled in as linux.
  c.executable.clear();
  auto u = Updater::create(build_updater_settings(), c);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->executable().filename(), "updater_update_info_test");
  EXPECT_EQ(u->config().target, "linux");
}

}  // namespace
}  // namespace quorvane::updater
