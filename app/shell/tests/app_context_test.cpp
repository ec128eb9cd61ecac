/*
 * Tests building the application context from the embedded configuration and assets, semantic
 * version parsing, and the rejection of invalid configuration values. The first test checks
 * identity, the single window's settings, the bundle icons, the updater settings, the pixels of
 * the default icon, and that the context points at the embedded assets.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "shell/app_context.hpp"

namespace quorvane::shell {
namespace {

TEST(AppContext, EmbeddedConfigurationGivesIdentityWindowAndUpdater) {
  AppContext c = build_app_context(embedded_assets());
  EXPECT_EQ(c.product_name, "Quorvane");
  EXPECT_EQ(c.version, "1.3.4");
  EXPECT_EQ(c.identifier, "com.brenlocke.quorvane");
  EXPECT_EQ(c.package_info.name, "Quorvane");
  EXPECT_EQ(c.package_info.package_name, "quorvane");
  EXPECT_EQ(c.package_info.authors, "");
  EXPECT_EQ(c.package_info.version.major, 1u);
  EXPECT_EQ(c.package_info.version.minor, 3u);
  EXPECT_EQ(c.package_info.version.patch, 4u);

  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Quorvane");
  EXPECT_EQ(w.width, 960);
  EXPECT_EQ(w.height, 640);
  EXPECT_TRUE(w.decorations && w.resizable && w.visible && w.focus && w.closable && !w.center && !w.incognito);
  EXPECT_FALSE(c.csp);
  EXPECT_FALSE(c.with_global_api);
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));

  const auto& updater = c.plugins.at("updater");
  EXPECT_EQ(updater.size(), 2u);
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/update/{{target}}/{{arch}}/{{current_version}}"));
  EXPECT_EQ(endpoint.find('@'), std::string::npos);  // the build setting was filled in

  // The key: Base64 of a minisign public-key file, comment line and key line.
  std::string pubkey = updater.at("pubkey");
  EXPECT_EQ(pubkey.size(), 152u);
  std::vector<unsigned char> file(pubkey.size());
  size_t len = 0;
  // Decodes with the standard Base64 alphabet and no ignored characters; a non-zero result means
  // the text is not valid Base64.
  ASSERT_EQ(sodium_base642bin(file.data(), file.size(), pubkey.data(), pubkey.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  std::string text(file.begin(), file.begin() + static_cast<long>(len));
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key ")) << text;
  // Two newlines mean each of the two lines ends with one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

  // The 4096 bytes are read as 1024 four-byte pixels, with red at offset 0, green at 1 and alpha
  // at 3.
  ASSERT_EQ(c.default_window_icon.size(), 4096u);
  bool any_green = false;
  for (std::size_t i = 0; i < 4096; i += 4) {
    EXPECT_EQ(c.default_window_icon[i + 3], 255) << "pixel " << i / 4 << " is not opaque";
    // A pixel counts as green when its green byte is above 150 and its red byte is below 100.
    any_green |= c.default_window_icon[i + 1] > 150 && c.default_window_icon[i] < 100;
  }
  EXPECT_TRUE(any_green);
  EXPECT_EQ(c.default_window_icon[0], 0);  // black ground in the corner
  // The context refers to the embedded provider itself, so the two addresses match.
  EXPECT_EQ(c.assets, &embedded_assets());
  EXPECT_NE(c.access_list, nullptr);
}

TEST(AppContext, SemanticVersions) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The rejected forms are a missing or extra component, a leading zero, a letter in a number, an
  // empty pre-release after '-', an empty text and a 'v' prefix.
  const Case cases[] = {{"1.3.4", true},    {"0.0.0", true},   {"1.2.3-rc.1+b5", true}, {"1.3", false},
                        {"1.3.4.5", false}, {"01.3.4", false}, {"1.x.4", false},        {"1.3.4-", false},
                        {"", false},        {"v1.3.4", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.valid)
      EXPECT_NO_THROW(parse_semver(c.text));
    else
      EXPECT_THROW(parse_semver(c.text), std::invalid_argument);
  }
  SemVer v = parse_semver("1.2.3-rc.1+b5");
  // Pre-release and build parts are split at their dots.
  EXPECT_EQ(v.pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v.build, std::vector<std::string>{"b5"});
}

TEST(AppContext, InvalidValuesFailTheBuild) {
  std::string good(embedded_config_json());
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    // `from` must occur in the embedded configuration. Otherwise `find` returns npos and `replace`
    // throws out_of_range instead of the expected error.
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  EXPECT_NO_THROW(parse_app_context(good));
  EXPECT_THROW(parse_app_context(with(R"("version": "1.3.4")", R"("version": "1.3")")), std::invalid_argument);
  EXPECT_THROW(parse_app_context(with(R"("devUrl": "http://localhost:1420")", R"("devUrl": "not an address")")),
               std::invalid_argument);
  EXPECT_THROW(parse_app_context(with(R"("label": "main")", R"("label": "")")), std::invalid_argument);
  // The parser rejects truncated JSON with its own exception type, so any exception is accepted
  // here.
  EXPECT_ANY_THROW(parse_app_context("{"));
}

}  // namespace
}  // namespace quorvane::shell
