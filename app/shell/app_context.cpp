/*
 * Turns the configuration document compiled into the executable into an `AppContext`.
 * `parse_app_context` reads and checks the JSON fields; `build_app_context` adds the embedded
 * icon, the asset provider and the access list. A missing required key throws from nlohmann's
 * `at`. A bad value throws `std::invalid_argument`, and an icon of the wrong size throws
 * `std::runtime_error`.
 */
#include "shell/app_context.hpp"

#include <regex>
#include <stdexcept>

namespace quorvane::shell {

namespace {

void check_url(const std::string& url) {
  static const std::regex form(R"(^[a-zA-Z][a-zA-Z0-9+.-]*://[^\s/?#]+(/[^\s]*)?$)");
  if (!std::regex_match(url, form)) throw std::invalid_argument("not a valid address: " + url);
}

}  // namespace

SemVer parse_semver(std::string_view text) {
  auto version = SemVer::parse(text);
  // An empty result from `SemVer::parse` means the text was rejected.
  if (!version) throw std::invalid_argument("not a semantic version: " + std::string(text));
  return std::move(*version);
}

AppContext parse_app_context(std::string_view config_json) {
  const auto j = nlohmann::json::parse(config_json);
  AppContext c;
  c.product_name = j.at("productName").get<std::string>();
  c.version = j.at("version").get<std::string>();
  c.identifier = j.at("identifier").get<std::string>();
  // Authors and description stay empty. The version text is parsed here, so an invalid version
  // throws before the window settings are read.
  c.package_info = {c.product_name, parse_semver(c.version), "", "", j.at("packageName").get<std::string>()};

  const auto& build = j.at("build");
  c.frontend_dist = build.at("frontendDist").get<std::string>();
  c.dev_url = build.at("devUrl").get<std::string>();
  check_url(c.dev_url);

  const auto& app = j.at("app");
  for (const auto& w : app.at("windows")) {
    WindowConfig win;
    win.label = w.at("label").get<std::string>();
    if (win.label.empty()) throw std::invalid_argument("a window needs a label");
    // Each setting passes the current member as its default, so an absent key keeps the
    // `WindowConfig` default.
    win.url = w.value("url", "index.html");
    win.title = w.value("title", c.product_name);
    win.width = w.value("width", win.width);
    win.height = w.value("height", win.height);
    win.resizable = w.value("resizable", win.resizable);
    win.decorations = w.value("decorations", win.decorations);
    win.center = w.value("center", win.center);
    win.maximized = w.value("maximized", win.maximized);
    win.fullscreen = w.value("fullscreen", win.fullscreen);
    win.visible = w.value("visible", win.visible);
    win.focus = w.value("focus", win.focus);
    win.closable = w.value("closable", win.closable);
    win.always_on_top = w.value("alwaysOnTop", win.always_on_top);
    win.skip_taskbar = w.value("skipTaskbar", win.skip_taskbar);
    win.incognito = w.value("incognito", win.incognito);
    win.zoom_hotkeys_enabled = w.value("zoomHotkeysEnabled", win.zoom_hotkeys_enabled);
    // Checked after reading, so a configured width or height of 0 or less is rejected.
    if (win.width <= 0 || win.height <= 0) throw std::invalid_argument("window " + win.label + " has no size");
    c.windows.push_back(std::move(win));
  }
  const auto& security = app.at("security");
  // The "csp" key must be present, but null leaves `csp` empty.
  if (const auto& csp = security.at("csp"); !csp.is_null()) c.csp = csp.get<std::string>();
  c.with_global_api = app.value("withGlobalApi", false);
  c.bundle_icons = j.at("bundle").at("icon").get<std::vector<std::string>>();
  // "plugins" is optional; when absent it becomes an empty object.
  c.plugins = j.value("plugins", nlohmann::json::object());
  return c;
}

AppContext build_app_context(const AssetProvider& assets) {
  AppContext c = parse_app_context(embedded_config_json());
  c.default_window_icon = embedded_window_icon();
  // 32 × 32 pixels × 4 bytes of RGBA = 4,096 bytes.
  if (c.default_window_icon.size() != window_icon_size * window_icon_size * 4)
    throw std::runtime_error("the default window icon is not 32x32 RGBA");
  // Only the address is kept, so the provider must outlive the context.
  c.assets = &assets;
  c.access_list = &embedded_access_list();
  return c;
}

}  // namespace quorvane::shell
