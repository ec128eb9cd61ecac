// A desktop's settings portal for the browser tests: owns org.freedesktop.portal.Desktop on the
// session bus named by DBUS_SESSION_BUS_ADDRESS and answers org.freedesktop.portal.Settings for
// org.freedesktop.appearance color-scheme, as xdg-desktop-portal does.
//
//   desktop_portal VALUE [DELAY_MS]
//
// VALUE is the colour scheme (0 no preference, 1 prefer dark, 2 prefer light), or "text:…" for a
// string in its place, as a broken portal might send. DELAY_MS delays every answer, as a portal
// that is busy or still starting does. Prints "ready" once it owns the name; each
// further line of standard input is a new value, announced with SettingChanged and another "ready".
// Ends at the end of its input.

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* introspection = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

std::string current = "0";
gulong answer_delay_ms = 0;

GVariant* value_of(const std::string& text) {
  if (text.starts_with("text:")) return g_variant_new_string(text.c_str() + 5);
  return g_variant_new_uint32(static_cast<guint32>(std::strtoul(text.c_str(), nullptr, 10)));
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  g_variant_get(parameters, "(&s&s)", &name_space, &key);
  if (!g_str_equal(name_space, "org.freedesktop.appearance") || !g_str_equal(key, "color-scheme")) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "Requested setting not found");
    return;
  }
  g_usleep(answer_delay_ms * 1000);
  GVariant* value = value_of(current);
  // Read (version 1) wraps the value in one more variant.
  if (g_str_equal(method, "Read")) value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
  return g_variant_new_uint32(2);
}

struct Portal {
  GDBusConnection* bus;
  GMainLoop* loop;
};

gboolean on_input(GIOChannel* input, GIOCondition, gpointer data) {
  auto* portal = static_cast<Portal*>(data);
  gchar* line = nullptr;
  gsize end = 0;
  if (g_io_channel_read_line(input, &line, nullptr, &end, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(portal->loop);
    return G_SOURCE_REMOVE;
  }
  line[end] = '\0';
  current = line;
  g_free(line);
  g_dbus_connection_emit_signal(
      portal->bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", value_of(current)), nullptr);
  g_dbus_connection_flush_sync(portal->bus, nullptr, nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: desktop_portal VALUE [DELAY_MS]\n");
    return 2;
  }
  current = argv[1];
  if (argc == 3) answer_delay_ms = std::strtoul(argv[2], nullptr, 10);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "desktop_portal: %s\n", error->message);
    return 2;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 reply = 0;
  if (owned) g_variant_get(owned, "(u)", &reply);
  if (reply != 1 /* PRIMARY_OWNER */) {
    std::fprintf(stderr, "desktop_portal: the portal's name is taken\n");
    return 1;
  }
  g_variant_unref(owned);
  std::printf("ready\n");
  std::fflush(stdout);

  Portal portal{bus, g_main_loop_new(nullptr, FALSE)};
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &portal);
  g_main_loop_run(portal.loop);
  return 0;
}
