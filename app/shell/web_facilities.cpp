#include "shell/web_facilities.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "shell/downloads.hpp"

namespace quorvane::shell {

namespace {

constexpr const char* reserved_key = "quorvane-reserved-file";

gboolean decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  std::filesystem::path folder = download_folder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  auto path = reserve_download_file(folder, download_file_name(suggested ? suggested : ""));
  if (!path) {
    std::fprintf(stderr, "download not saved: no free file name in %s\n", folder.c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), reserved_key, g_strdup(path->c_str()), g_free);
  // The file was created empty a moment ago by us alone; the engine may write over that one only.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, path->c_str());
  return TRUE;
}

// A failed or cancelled download leaves no empty file behind under the name it had reserved.
void on_failed(WebKitDownload* download, GError*, gpointer) {
  const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), reserved_key));
  GStatBuf st;
  if (path && g_lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) g_unlink(path);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

gboolean refuse(WebKitPolicyDecision* decision) {
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A navigation does not say which frame it is for, its answer does: the top frame's pages are decided on their
// answers (a page refused there never replaces the one shown), and only what no frame may load on its request.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  const std::string_view origin = static_cast<const char*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      return refuse(decision);
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A file dropped on the window asks the engine to show it: no frame shows a local file.
      if (!uri || g_str_has_prefix(uri, "file:")) return refuse(decision);
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const std::string_view uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      const bool own = uri.starts_with(origin) && uri.substr(origin.size()).starts_with('/');
      if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        if (own) return FALSE;
        if (uri.starts_with("blob:") && uri.substr(5).starts_with(origin) &&
            uri.substr(5 + origin.size()).starts_with('/')) {
          webkit_policy_decision_download(decision);
          return TRUE;
        }
        return refuse(decision);
      }
      // An inner frame's data: or blob: address would otherwise become a download, named and filled by whoever
      // made the frame.
      if (uri.starts_with("data:") || uri.starts_with("blob:")) return refuse(decision);
      return FALSE;
    }
    default:
      return FALSE;
  }
}

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* colour_scheme_key = "color-scheme";

// What GTK had before the desktop said anything: "no preference" returns to it.
gboolean prefer_dark_by_default = FALSE;

// `value` comes from another process: only the three documented numbers mean anything.
void apply_colour_scheme(GVariant* value) {
  // Older portals wrap the value in one more variant.
  GVariant* inner = g_variant_ref(value);
  for (int depth = 0; depth < 2 && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT); ++depth) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  const bool known = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(inner) <= 2;
  const guint32 scheme = known ? g_variant_get_uint32(inner) : 0;
  g_variant_unref(inner);
  if (!known) return;
  const gboolean dark = scheme == 1 ? TRUE : scheme == 2 ? FALSE : prefer_dark_by_default;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (g_str_equal(name_space, appearance) && g_str_equal(key, colour_scheme_key)) apply_colour_scheme(value);
  g_variant_unref(value);
}

void read_colour_scheme(GDBusConnection* bus, const char* method);

void on_read(GObject* source, GAsyncResult* result, gpointer method) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    // Portals before version 2 have only Read; without a portal there is no preference to follow.
    if (g_str_equal(static_cast<const char*>(method), "ReadOne") &&
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
      read_colour_scheme(G_DBUS_CONNECTION(source), "Read");
    g_error_free(error);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  apply_colour_scheme(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void read_colour_scheme(GDBusConnection* bus, const char* method) {
  g_dbus_connection_call(bus, portal_name, portal_path, settings_interface, method,
                         g_variant_new("(ss)", appearance, colour_scheme_key), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_read, const_cast<char*>(method));
}

// How long start-up waits for the portal's first answer. The page takes the desktop's preference once,
// at its first render, and stores it, so the answer must be in before the page loads.
constexpr int first_read_timeout_ms = 250;

GVariant* read_colour_scheme_now(GDBusConnection* bus, const char* method, GError** error) {
  return g_dbus_connection_call_sync(bus, portal_name, portal_path, settings_interface, method,
                                     g_variant_new("(ss)", appearance, colour_scheme_key), G_VARIANT_TYPE("(v)"),
                                     G_DBUS_CALL_FLAGS_NONE, first_read_timeout_ms, nullptr, error);
}

}  // namespace

void follow_desktop_colour_scheme() {
  // Without a session bus GLib would start one of its own ("autolaunch"); there is no desktop to follow.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const bool have_bus = address && !g_str_has_prefix(address, "autolaunch:");
  g_free(address);
  if (!have_bus) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark_by_default, nullptr);
  // Subscribed before the first read, so a change in between is not missed. The connection stays
  // for the life of the process.
  g_dbus_connection_signal_subscribe(bus, portal_name, settings_interface, "SettingChanged", portal_path, appearance,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  GError* error = nullptr;
  GVariant* reply = read_colour_scheme_now(bus, "ReadOne", &error);
  // Portals before version 2 have only Read; without a portal there is no preference to follow.
  if (!reply && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
    g_clear_error(&error);
    reply = read_colour_scheme_now(bus, "Read", &error);
  }
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    apply_colour_scheme(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    read_colour_scheme(bus, "ReadOne");  // a portal still starting up: take its answer when it comes
  }
  if (error) g_error_free(error);
}

void keep_page_in_place(WebKitWebView* view, std::string_view origin) {
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(decide_policy),
                        g_strndup(origin.data(), origin.size()), +[](gpointer p, GClosure*) { g_free(p); },
                        GConnectFlags(0));
}

void attach_download_handling(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace quorvane::shell
