#pragma once

// The shell's own facilities that need no window system: app, event, path, and the granted ones that
// have no counterpart on this platform (image, menu, resources, tray).

#include <string_view>

#include "shell/page_dispatcher.hpp"
#include "shell/plugin.hpp"

namespace quorvane::shell {

/// The version of this shell, answered for "plugin:app|shell_version".
inline constexpr std::string_view shell_version = "1.0.0";

Plugin make_app_plugin();
/// Event listeners live in `dispatcher`, which must outlive the plugin.
Plugin make_event_plugin(PageDispatcher& dispatcher);
Plugin make_path_plugin();
/// A facility whose listed commands all answer that this platform has no counterpart.
Plugin make_unsupported_plugin(std::string_view name, std::initializer_list<std::string_view> commands);

/// Registers all of the above on `app`; an error text when one is registered already.
std::optional<std::string> register_core_plugins(App& app, PageDispatcher& dispatcher);

}  // namespace quorvane::shell
