#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "shell/plugin.hpp"

namespace quorvane::shell::detail {

/// One window of the shell and its web view. Main thread only.
struct ShellWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // The inner size last asked for, in application pixels: the window system applies it later, and a
  // "center" right after a "set_size" must centre the new size, not the old one.
  std::optional<std::pair<int, int>> requested_size;
};

using ShellWindows = std::map<std::string, ShellWindow>;

/// The window and webview facilities over `windows`, which must outlive them.
Plugin make_window_plugin(ShellWindows& windows);
Plugin make_webview_plugin(ShellWindows& windows);

}  // namespace quorvane::shell::detail
