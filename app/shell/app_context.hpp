#pragma once

// The build-time configuration, compiled into the executable and built once at start-up.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/updater/version.hpp>

#include "shell/access_list.hpp"
#include "shell/asset_provider.hpp"

namespace quorvane::shell {

/// The program's one semantic-version type: the update facility's, which compares versions too.
using SemVer = updater::SemVer;

/// Parses "MAJOR.MINOR.PATCH[-pre][+build]" (`SemVer::parse`); throws std::invalid_argument otherwise.
SemVer parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;  // the product name
  SemVer version;
  std::string authors, description;
  std::string package_name;
};

/// One window as configured; every setting not in the configuration file keeps the default here.
struct WindowConfig {
  std::string label, url, title;
  int width = 800, height = 600;  // logical pixels, the inner size
  bool create = true, visible = true, focus = true, decorations = true, resizable = true, maximizable = true,
       minimizable = true, closable = true, center = false, maximized = false, fullscreen = false,
       always_on_top = false, skip_taskbar = false, drag_drop_enabled = true, incognito = false,
       zoom_hotkeys_enabled = false;
  std::optional<std::string> user_agent;
};

/// Everything the shell starts from. Read-only once built; safe to read from any thread.
struct AppContext {
  std::string product_name, version, identifier;
  PackageInfo package_info;
  std::vector<WindowConfig> windows;
  std::vector<std::string> bundle_icons;
  std::string frontend_dist, dev_url;
  std::optional<std::string> csp;
  bool with_global_api = false;
  nlohmann::json plugins;  // settings per facility, e.g. plugins["updater"] = {"endpoints", "pubkey"}
  std::span<const std::uint8_t> default_window_icon;  // 32×32 RGBA, rows from the top
  const AssetProvider* assets = nullptr;
  const AccessList* access_list = nullptr;
};

/// Builds the context from a configuration document. Throws on an invalid value (a version that is
/// not a semantic version, an unparsable development address, a window without label).
AppContext parse_app_context(std::string_view config_json);

/// The configuration compiled into this executable, with its icon and access list, serving `assets` (the program's
/// are `embedded_assets()`, built from the page in a library of their own, so that a change of the page relinks
/// only what serves it).
AppContext build_app_context(const AssetProvider& assets);

/// The configuration document compiled into this executable.
std::string_view embedded_config_json();
/// The default window icon: 32 × 32 pixels of 8-bit RGBA (4,096 bytes).
std::span<const std::uint8_t> embedded_window_icon();

inline constexpr int window_icon_size = 32;

}  // namespace quorvane::shell
