// The window and webview facilities on GTK 3. Sizes and positions go to the page in physical pixels
// (application pixels times the scale factor), as a page expects them from "current_monitor".

#include <cmath>

#include "shell/detail/shell_window.hpp"

namespace quorvane::shell::detail {

namespace {

using nlohmann::json;

// The window named by the optional "label" argument, else the calling window; rejects when unknown.
ShellWindow* target(PluginCall& call, ShellWindows& windows) {
  // The calling window is the default; a "label" argument counts only when it is a string, and any
  // other type is silently ignored.
  std::string label = call.resolver.window_label();
  if (auto it = call.args.find("label"); it != call.args.end() && it->is_string()) label = it->get<std::string>();
  auto w = windows.find(label);
  // An entry whose window pointer is null is rejected just like a label that is not there.
  if (w == windows.end() || !w->second.window) {
    call.resolver.reject("window not found");
    return nullptr;
  }
  return &w->second;
}

int scale_of(const ShellWindow& w) {
  // GTK's scale factor is an integer, so physical values are always whole multiples of application
  // pixels.
  return gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
}

json physical_size(int width, int height, int scale) {
  // For example, 800x600 application pixels at scale 2 become {"width":1600,"height":1200}.
  return {{"width", width * scale}, {"height", height * scale}};
}
json physical_position(int x, int y, int scale) {
  return {{"x", x * scale}, {"y", y * scale}};
}

json monitor_json(GdkMonitor* m) {
  // A missing monitor becomes JSON null, so callers can pass GDK lookups straight through.
  if (!m) return nullptr;
  GdkRectangle g, work;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &work);
  // Each monitor is scaled by its own factor, which can differ from the factor of the window that
  // asked.
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", physical_size(g.width, g.height, scale)},
          {"position", physical_position(g.x, g.y, scale)},
          {"workArea",
           {{"position", physical_position(work.x, work.y, scale)},
            {"size", physical_size(work.width, work.height, scale)}}},
          {"scaleFactor", static_cast<double>(scale)}};
}

GdkWindowState state_of(const ShellWindow& w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.window));
  // Before the window is realised there is no GdkWindow, so every state query answers false.
  return g ? gdk_window_get_state(g) : GdkWindowState(0);
}

GdkRectangle frame_of(const ShellWindow& w) {
  GdkRectangle r{0, 0, 0, 0};
  // An unrealised window yields a zero rectangle, which gives a size and position of zero.
  if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.window))) gdk_window_get_frame_extents(g, &r);
  return r;
}

// A window query: reads the target window and answers with `f(window)`.
template <class F>
PluginHandler query(ShellWindows& windows, F f) {
  // The handler keeps a reference to `windows`, so the map must outlive the plugin; when the
  // target is unknown, target() has already rejected the call.
  return [&windows, f](PluginCall call) {
    if (ShellWindow* w = target(call, windows)) call.resolver.resolve(json(f(*w)));
  };
}

// {"Logical": {"width", "height"}} or {"Physical": {...}} -> application pixels.
std::optional<std::pair<int, int>> size_arg(PluginCall& call, int scale) {
  const json* v = call.require("value");
  if (!v) return std::nullopt;
  // Logical is tried first, so a value that holds both kinds is read as Logical.
  for (const char* kind : {"Logical", "Physical"}) {
    if (!v->is_object() || !v->contains(kind)) continue;
    const json& s = (*v)[kind];
    if (!s.is_object() || !s.contains("width") || !s.contains("height") || !s["width"].is_number() ||
        !s["height"].is_number())
      break;
    double w = s["width"].get<double>(), h = s["height"].get<double>();
    // Physical 2560x1440 at scale 2 becomes 1280x720 application pixels.
    if (std::string_view(kind) == "Physical") w /= scale, h /= scale;
    // The test is negated so that NaN, whose comparisons are all false, is rejected as well; 0.6
    // is rejected, while 65535.4 passes and rounds to 65535.
    if (!(w >= 1 && h >= 1 && w <= 65535 && h <= 65535)) break;
    return std::pair{static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h))};
  }
  call.reject_arg("value",
                  "expected {\"Logical\": {\"width\", \"height\"}} or {\"Physical\": {\"width\", \"height\"}}");
  return std::nullopt;
}

}  // namespace

Plugin make_window_plugin(ShellWindows& windows) {
  Plugin p{"window", {}};
  auto& c = p.commands;
  // Every entry in the map is listed, including one whose window pointer is null.
  c["get_all_windows"] = [&windows](PluginCall call) {
    json labels = json::array();
    for (const auto& [label, w] : windows) labels.push_back(label);
    call.resolver.resolve(labels);
  };
  c["title"] = query(windows, [](ShellWindow& w) {
    const char* t = gtk_window_get_title(w.window);
    return std::string(t ? t : "");
  });
  c["scale_factor"] = query(windows, [](ShellWindow& w) { return static_cast<double>(scale_of(w)); });
  // The allocation can lag behind a resize that was just requested; "center" deals with that lag.
  c["inner_size"] = query(windows, [](ShellWindow& w) {
    GtkWidget* widget = GTK_WIDGET(w.window);
    return physical_size(gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget), scale_of(w));
  });
  c["outer_size"] = query(windows, [](ShellWindow& w) {
    GdkRectangle r = frame_of(w);
    return physical_size(r.width, r.height, scale_of(w));
  });
  c["inner_position"] = query(windows, [](ShellWindow& w) {
    int x = 0, y = 0;
    // gdk_window_get_origin gives root coordinates of the client area; before realisation it stays
    // at 0,0.
    if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.window))) gdk_window_get_origin(g, &x, &y);
    return physical_position(x, y, scale_of(w));
  });
  c["outer_position"] = query(windows, [](ShellWindow& w) {
    GdkRectangle r = frame_of(w);
    return physical_position(r.x, r.y, scale_of(w));
  });
  c["is_fullscreen"] = query(windows, [](ShellWindow& w) { return (state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
  c["is_maximized"] = query(windows, [](ShellWindow& w) { return (state_of(w) & GDK_WINDOW_STATE_MAXIMIZED) != 0; });
  c["is_minimized"] = query(windows, [](ShellWindow& w) { return (state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; });
  c["is_always_on_top"] = query(windows, [](ShellWindow& w) { return (state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0; });
  c["is_focused"] = query(windows, [](ShellWindow& w) { return gtk_window_is_active(w.window) != FALSE; });
  c["is_visible"] =
      query(windows, [](ShellWindow& w) { return gtk_widget_get_visible(GTK_WIDGET(w.window)) != FALSE; });
  c["is_decorated"] = query(windows, [](ShellWindow& w) { return gtk_window_get_decorated(w.window) != FALSE; });
  c["is_resizable"] = query(windows, [](ShellWindow& w) { return gtk_window_get_resizable(w.window) != FALSE; });
  // GTK 3 has no separate maximize switch: a resizable window can be maximized.
  c["is_maximizable"] = query(windows, [](ShellWindow& w) { return gtk_window_get_resizable(w.window) != FALSE; });
  // A GTK 3 window offers no way to turn minimising off, so this always answers true.
  c["is_minimizable"] = query(windows, [](ShellWindow&) { return true; });
  c["is_closable"] = query(windows, [](ShellWindow& w) { return gtk_window_get_deletable(w.window) != FALSE; });
  c["is_enabled"] =
      query(windows, [](ShellWindow& w) { return gtk_widget_get_sensitive(GTK_WIDGET(w.window)) != FALSE; });
  c["theme"] = query(windows, [](ShellWindow& w) {
    GtkSettings* s = gtk_widget_get_settings(GTK_WIDGET(w.window));
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(s, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    // A theme name ending in "-dark" counts as dark even without the prefer-dark flag.
    bool dark = prefer_dark || (name && g_str_has_suffix(name, "-dark"));
    g_free(name);
    return std::string(dark ? "dark" : "light");
  });
  c["cursor_position"] = query(windows, [](ShellWindow& w) {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    // The position is scaled by the asking window's factor, even when the pointer is over a
    // monitor with a different one.
    return physical_position(x, y, scale_of(w));
  });
  c["current_monitor"] = query(windows, [](ShellWindow& w) {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.window));
    // An unrealised window answers null, because it is on no monitor yet.
    return g ? monitor_json(gdk_display_get_monitor_at_window(gdk_window_get_display(g), g)) : json(nullptr);
  });
  c["primary_monitor"] = query(windows, [](ShellWindow& w) {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // Without a primary monitor the first one is used; monitor_json turns a null result into null.
    return monitor_json(m ? m : gdk_display_get_monitor(d, 0));
  });
  c["available_monitors"] = query(windows, [](ShellWindow& w) {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.window));
    json list = json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
    return list;
  });
  c["monitor_from_point"] = [&windows](PluginCall call) {
    ShellWindow* w = target(call, windows);
    if (!w) return;
    const json* x = call.require("x");
    if (!x) return;
    const json* y = call.require("y");
    if (!y) return;
    // The rejection names "x" even when only "y" has the wrong type.
    if (!x->is_number() || !y->is_number()) return call.reject_arg("x", "invalid type: expected a number");
    int scale = scale_of(*w);
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w->window));
    // The point arrives in physical pixels; x=3000 at scale 2 is tested as 1500, and the division
    // truncates.
    int px = static_cast<int>(x->get<double>() / scale), py = static_cast<int>(y->get<double>() / scale);
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
      GdkRectangle g;
      gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &g);
      // The first monitor whose rectangle holds the point wins, with right and bottom edges
      // excluded; a point on no monitor resolves null.
      if (px >= g.x && py >= g.y && px < g.x + g.width && py < g.y + g.height)
        return call.resolver.resolve(monitor_json(gdk_display_get_monitor(d, i)));
    }
    call.resolver.resolve(json(nullptr));
  };
  c["internal_toggle_maximize"] = [&windows](PluginCall call) {
    ShellWindow* w = target(call, windows);
    if (!w) return;
    // A window that is not resizable is left as it is, yet the call still resolves with null.
    if (gtk_window_get_resizable(w->window)) {
      if (state_of(*w) & GDK_WINDOW_STATE_MAXIMIZED)
        gtk_window_unmaximize(w->window);
      else
        gtk_window_maximize(w->window);
    }
    call.resolver.resolve(json(nullptr));
  };
  c["set_size"] = [&windows](PluginCall call) {
    ShellWindow* w = target(call, windows);
    if (!w) return;
    auto size = size_arg(call, scale_of(*w));
    if (!size) return;
    gtk_window_resize(w->window, size->first, size->second);
    // The requested size is kept so that "center" can use it while the allocation still has the
    // old size.
    w->requested_size = size;
    call.resolver.resolve(json(nullptr));
  };
  c["center"] = [&windows](PluginCall call) {
    ShellWindow* w = target(call, windows);
    if (!w) return;
    GtkWidget* widget = GTK_WIDGET(w->window);
    GdkWindow* g = gtk_widget_get_window(widget);
    if (!g) return call.resolver.reject("the window is not shown");
    GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(g), g);
    if (!m) return call.resolver.reject("the window is on no monitor");
    GdkRectangle work, frame = frame_of(*w);
    gdk_monitor_get_workarea(m, &work);
    // The frame adds the same border to any inner size, so the outer size follows from the requested one.
    // The border is measured against the window's size as the X server has it, like the frame: GTK's
    // allocation lags a set_size just made, and frame minus allocation would then count the growth
    // as border (a 960x640 window resized to 1280x1052 was placed 192 px above the screen).
    int inner_w = gtk_widget_get_allocated_width(widget), inner_h = gtk_widget_get_allocated_height(widget);
    // Once a set_size has been made, the requested size always overrides the allocation, even
    // after the allocation has caught up.
    if (w->requested_size) std::tie(inner_w, inner_h) = *w->requested_size;
    int server_w = 0, server_h = 0;
    gdk_window_get_geometry(g, nullptr, nullptr, &server_w, &server_h);
    // The border is clamped at zero; with a requested 1280x1052, a frame of 1282x1090 and a server
    // size of 1280x1052, the outer size is 1282x1090.
    int outer_w = inner_w + std::max(0, frame.width - server_w);
    int outer_h = inner_h + std::max(0, frame.height - server_h);
    // With a work area of 0,0,1920x1080 and an outer size of 1282x1090, the window moves to x=319,
    // y=-5 in application pixels, because C++ integer division truncates toward zero.
    gtk_window_move(w->window, work.x + (work.width - outer_w) / 2, work.y + (work.height - outer_h) / 2);
    call.resolver.resolve(json(nullptr));
  };
  // Identifiers of mobile platforms' scenes and activities: a desktop window has none.
  c["activity_name"] = unsupported_command();
  // These answer through unsupported_command, the same as "activity_name".
  c["scene_identifier"] = unsupported_command();
  return p;
}

Plugin make_webview_plugin(ShellWindows& windows) {
  Plugin p{"webview", {}};
  auto& c = p.commands;
  c["get_all_webviews"] = [&windows](PluginCall call) {
    json list = json::array();
    // Each window holds exactly one webview, which is reported under the window's own label.
    for (const auto& [label, w] : windows) list.push_back({{"windowLabel", label}, {"label", label}});
    call.resolver.resolve(list);
  };
  c["webview_position"] = query(windows, [](ShellWindow& w) {
    int x = 0, y = 0;
    // The view's top-left corner is translated into the window's coordinates, giving its offset
    // inside the window.
    gtk_widget_translate_coordinates(GTK_WIDGET(w.view), GTK_WIDGET(w.window), 0, 0, &x, &y);
    return physical_position(x, y, scale_of(w));
  });
  c["webview_size"] = query(windows, [](ShellWindow& w) {
    GtkWidget* v = GTK_WIDGET(w.view);
    return physical_size(gtk_widget_get_allocated_width(v), gtk_widget_get_allocated_height(v), scale_of(w));
  });
  c["internal_toggle_devtools"] = [&windows](PluginCall call) {
    ShellWindow* w = target(call, windows);
    if (!w) return;
    // When developer extras are off in the view's settings, the command rejects instead of opening
    // anything.
    if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(w->view)))
      return call.resolver.reject("Command " + call.key + " is not available: developer tools are off in this build");
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
    // An inspector that has a web view of its own is treated as open and is closed; otherwise it
    // is shown.
    if (webkit_web_inspector_get_web_view(inspector))
      webkit_web_inspector_close(inspector);
    else
      webkit_web_inspector_show(inspector);
    call.resolver.resolve(json(nullptr));
  };
  return p;
}

}  // namespace quorvane::shell::detail
