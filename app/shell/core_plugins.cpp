/*
 * Builds the window-free facilities as Plugin values. Each is a name plus a map from command name
 * to a handler that takes a PluginCall by value and answers once through its resolver, with either
 * a JSON result or a rejection. The argument readers in the anonymous namespace check one key each
 * and yield nullopt once the call has been answered, so a handler just returns on nullopt. The
 * event facility keeps listeners in a PageDispatcher and forwards page-emitted events to it. The
 * path facility mostly works on path text, asking GLib or the process only for base directories.
 * register_core_plugins hands every plugin to the App in a fixed order and stops at the first
 * registration error.
 */
#include "shell/core_plugins.hpp"

#include <glib.h>
#include <unistd.h>

#include <filesystem>

namespace quorvane::shell {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// The answer for commands that have no result.
void resolve_null(PluginCall& call) {
  call.resolver.resolve(json(nullptr));
}

// Reads a string argument or answers the argument error.
std::optional<std::string> string_arg(PluginCall& call, std::string_view key) {
  // A null from require ends the read with nullopt and leaves the answer to require; a value of
  // the wrong type is rejected here, naming its JSON type, e.g. 42 gives "invalid type: number,
  // expected a string".
  const json* v = call.require(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    call.reject_arg(key, "invalid type: " + std::string(v->type_name()) + ", expected a string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<std::uint32_t> u32_arg(PluginCall& call, std::string_view key) {
  const json* v = call.require(key);
  if (!v) return std::nullopt;
  // nlohmann stores non-negative integers parsed from JSON text as unsigned, so 5 passes while -1,
  // 2.5 and 4294967296 are all rejected.
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > UINT32_MAX) {
    call.reject_arg(key, "invalid type: " + std::string(v->type_name()) + ", expected u32");
    return std::nullopt;
  }
  return v->get<std::uint32_t>();
}

// g_ascii_isalnum ignores the locale, so any non-ASCII byte, such as part of a UTF-8 letter, makes
// the name invalid.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

std::optional<std::string> event_arg(PluginCall& call) {
  auto name = string_arg(call, "event");
  // When the string read failed, name is already nullopt and the call is answered, so only a
  // readable but malformed name is rejected here.
  if (name && !valid_event_name(*name)) {
    call.reject_arg("event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return std::nullopt;
  }
  return name;
}

std::optional<std::vector<std::string>> paths_arg(PluginCall& call) {
  const json* v = call.require("paths");
  if (!v) return std::nullopt;
  // Every element must be a string; an empty array passes and yields an empty vector.
  if (!v->is_array() || !std::all_of(v->begin(), v->end(), [](const json& p) { return p.is_string(); })) {
    call.reject_arg("paths", "invalid type: expected a sequence of strings");
    return std::nullopt;
  }
  return v->get<std::vector<std::string>>();
}

// The directory numbers of "plugin:path|resolve_directory", as the page's ipc/path.ts names them.
std::optional<fs::path> base_directory(int directory, const std::string& identifier) {
  // A directory GLib does not know gives nullopt, which resolve_directory answers as "unknown
  // path", the same as an unknown number.
  auto special = [](GUserDirectory d) -> std::optional<fs::path> {
    const char* p = g_get_user_special_dir(d);
    return p ? std::optional<fs::path>(p) : std::nullopt;
  };
  // The three XDG bases are read once; several numbers share one base, e.g. 4 and 5 both give the
  // data directory, and 14 and 15 both give data/identifier.
  const fs::path data = g_get_user_data_dir(), config = g_get_user_config_dir(), cache = g_get_user_cache_dir();
  switch (directory) {
    case 1:
      return special(G_USER_DIRECTORY_MUSIC);
    case 2:
      return cache;
    case 3:
      return config;
    case 4:
      return data;
    case 5:
      return data;
    case 6:
      return special(G_USER_DIRECTORY_DOCUMENTS);
    case 7:
      return special(G_USER_DIRECTORY_DOWNLOAD);
    case 8:
      return special(G_USER_DIRECTORY_PICTURES);
    case 9:
      return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    case 10:
      return special(G_USER_DIRECTORY_VIDEOS);
    case 11:
      // The directory holding the running executable, found by reading the /proc/self/exe link.
      return fs::read_symlink("/proc/self/exe").parent_path();
    case 12:
      return fs::path(g_get_tmp_dir());
    case 13:
      // The identifier-based numbers put the application's identifier under a base, e.g.
      // identifier x with config ~/.config gives ~/.config/x for 13, and 17 gives x/logs under the
      // data directory.
      return config / identifier;
    case 14:
      return data / identifier;
    case 15:
      return data / identifier;
    case 16:
      return cache / identifier;
    case 17:
      return data / identifier / "logs";
    case 18:
      return special(G_USER_DIRECTORY_DESKTOP);
    case 19:
      return fs::path(g_get_home_dir()) / ".local/bin";
    case 20:
      return data / "fonts";
    case 21:
      return fs::path(g_get_home_dir());
    case 22:
      return fs::path(g_get_user_runtime_dir());
    case 23:
      return special(G_USER_DIRECTORY_TEMPLATES);
    // Any other number, including 0 and negatives, yields nullopt.
    default:
      return std::nullopt;
  }
}

}  // namespace

Plugin make_app_plugin() {
  Plugin p{"app", {}};
  // Each answer is a single JSON value: a string from the App's context read on every call, the
  // shell_version constant, or a fixed true or null.
  p.commands["version"] = [](PluginCall call) { call.resolver.resolve(json(call.app.context().version)); };
  p.commands["name"] = [](PluginCall call) { call.resolver.resolve(json(call.app.context().product_name)); };
  p.commands["identifier"] = [](PluginCall call) { call.resolver.resolve(json(call.app.context().identifier)); };
  p.commands["shell_version"] = [](PluginCall call) { call.resolver.resolve(json(std::string(shell_version))); };
  // Not installed from a package of a known kind: there is no bundle type to report.
  p.commands["bundle_type"] = [](PluginCall call) { resolve_null(call); };
  p.commands["supports_multiple_windows"] = [](PluginCall call) { call.resolver.resolve(json(true)); };
  // Application-level listeners exist for mobile lifecycle events, which a desktop window never sends.
  p.commands["register_listener"] = unsupported_command();
  p.commands["remove_listener"] = unsupported_command();
  return p;
}

Plugin make_event_plugin(PageDispatcher& dispatcher) {
  Plugin p{"event", {}};
  // Handlers capture dispatcher by reference, which is why it must outlive the plugin. Listeners
  // are keyed by the calling window's label from the resolver, so an id can only remove a listener
  // of the same window.
  p.commands["listen"] = [&dispatcher](PluginCall call) {
    auto event = event_arg(call);
    if (!event) return;
    auto handler = u32_arg(call, "handler");
    if (!handler) return;
    // The answer is the new listener id, which the page later passes back as eventId to unlisten.
    call.resolver.resolve(json(dispatcher.listeners().listen(call.resolver.window_label(), *event, *handler)));
  };
  p.commands["unlisten"] = [&dispatcher](PluginCall call) {
    auto event = event_arg(call);
    if (!event) return;
    auto id = u32_arg(call, "eventId");
    if (!id) return;
    dispatcher.listeners().unlisten(call.resolver.window_label(), *event, *id);
    // Null is answered even when no listener matched, so a repeated unlisten still succeeds.
    resolve_null(call);
  };
  p.commands["emit"] = [&dispatcher](PluginCall call) {
    auto event = event_arg(call);
    if (!event) return;
    // A missing payload becomes JSON null; it is serialized once here and then travels as text,
    // which the dispatcher splices into delivery scripts unparsed.
    dispatcher.emit(*event, call.args.value("payload", json(nullptr)).dump());
    resolve_null(call);
  };
  p.commands["emit_to"] = [&dispatcher](PluginCall call) {
    const json* target = call.require("target");
    if (!target) return;
    std::string label;
    // target may be a bare label string or an object with a string label; anything else is
    // rejected before the event name is read.
    if (target->is_string()) {
      label = target->get<std::string>();
    } else if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
      label = (*target)["label"].get<std::string>();
    } else {
      return call.reject_arg("target", "invalid type: expected a window label");
    }
    auto event = event_arg(call);
    if (!event) return;
    // Only listeners in the window with this label receive it; a label with no window or no
    // listeners produces nothing and still answers null.
    dispatcher.emit_to(label, *event, call.args.value("payload", json(nullptr)).dump());
    resolve_null(call);
  };
  return p;
}

Plugin make_path_plugin() {
  Plugin p{"path", {}};
  p.commands["resolve_directory"] = [](PluginCall call) {
    const json* d = call.require("directory");
    if (!d) return;
    // directory must be a JSON integer, so 3.0 or "3" are rejected as the wrong type; an integer
    // outside every case is answered "unknown path".
    if (!d->is_number_integer()) return call.reject_arg("directory", "invalid type: expected a directory number");
    auto base = base_directory(d->get<int>(), call.app.context().identifier);
    if (!base) return call.resolver.reject("unknown path");
    // An optional string path is appended with /=, so an absolute one replaces the base entirely;
    // a non-string path is ignored.
    if (auto it = call.args.find("path"); it != call.args.end() && it->is_string()) *base /= it->get<std::string>();
    // lexically_normal collapses "." and ".." without touching the disk, e.g. base
    // /home/u/.config/x with path "../y" answers /home/u/.config/y.
    call.resolver.resolve(json(base->lexically_normal().string()));
  };
  p.commands["resolve"] = [](PluginCall call) {
    auto paths = paths_arg(call);
    if (!paths) return;
    // Relative parts resolve against the process's current directory, e.g. cwd /w with ["a",
    // "../b"] gives /w/b.
    fs::path out = fs::current_path();
    for (const auto& s : *paths) out /= s;  // an absolute part starts over, as it should
    call.resolver.resolve(json(out.lexically_normal().string()));
  };
  p.commands["normalize"] = [](PluginCall call) {
    auto path = string_arg(call, "path");
    if (!path) return;
    // An empty path answers "."; lexically_normal would give an empty string.
    call.resolver.resolve(json(path->empty() ? std::string(".") : fs::path(*path).lexically_normal().string()));
  };
  p.commands["join"] = [](PluginCall call) {
    auto paths = paths_arg(call);
    if (!paths) return;
    // Unlike resolve, join starts from an empty path, so a relative result stays relative: ["a",
    // "b", "..", "c"] gives "a/c".
    fs::path out;
    for (const auto& s : *paths) out /= s;
    call.resolver.resolve(json(out.lexically_normal().string()));
  };
  p.commands["dirname"] = [](PluginCall call) {
    auto path = string_arg(call, "path");
    if (!path) return;
    // parent_path works on the text: "a/b" gives "a", while "b" gives an empty path, which is
    // rejected.
    fs::path parent = fs::path(*path).parent_path();
    if (parent.empty()) return call.resolver.reject("Path does not have a parent");
    call.resolver.resolve(json(parent.string()));
  };
  p.commands["extname"] = [](PluginCall call) {
    auto path = string_arg(call, "path");
    if (!path) return;
    std::string ext = fs::path(*path).extension().string();
    if (ext.empty()) return call.resolver.reject("Path does not have an extension");
    // The extension includes its dot, which substr(1) drops, so "a.tar.gz" answers "gz";
    // ".profile" has no extension under std::filesystem and is rejected.
    call.resolver.resolve(json(ext.substr(1)));
  };
  p.commands["basename"] = [](PluginCall call) {
    auto path = string_arg(call, "path");
    if (!path) return;
    std::string name = fs::path(*path).filename().string();
    // A path ending in "/" has an empty file name under std::filesystem, so "dir/" is rejected
    // rather than answering "dir".
    if (name.empty()) return call.resolver.reject("Path does not have a file name");
    if (auto ext = call.args.find("ext"); ext != call.args.end() && ext->is_string()) {
      const auto& e = ext->get_ref<const std::string&>();
      // The suffix is cut only when the name ends with it: "a.txt" with ext ".txt" gives "a", with
      // "txt" gives "a.", and an ext equal to the whole name leaves it empty.
      if (name.ends_with(e)) name.resize(name.size() - e.size());
    }
    call.resolver.resolve(json(name));
  };
  p.commands["is_absolute"] = [](PluginCall call) {
    auto path = string_arg(call, "path");
    if (!path) return;
    call.resolver.resolve(json(fs::path(*path).is_absolute()));
  };
  return p;
}

Plugin make_unsupported_plugin(std::string_view name, std::initializer_list<std::string_view> commands) {
  Plugin p{std::string(name), {}};
  // Every listed command gets its own handler from unsupported_command; a name listed twice just
  // overwrites its entry.
  for (auto c : commands) p.commands[std::string(c)] = unsupported_command();
  return p;
}

std::optional<std::string> register_core_plugins(App& app, PageDispatcher& dispatcher) {
  // All plugins are built first, then moved in one by one; on an error the plugins before it stay
  // registered and the later ones are never registered.
  Plugin plugins[] = {
      make_app_plugin(),
      make_event_plugin(dispatcher),
      make_path_plugin(),
      // This shell keeps no resource handles (images, menus), so there is nothing a page could close.
      make_unsupported_plugin("resources", {"close"}),
      make_unsupported_plugin("image", {"new", "from_bytes", "from_path", "rgba", "size"}),
      make_unsupported_plugin("menu", {"append",
                                       "create_default",
                                       "get",
                                       "insert",
                                       "is_checked",
                                       "is_enabled",
                                       "items",
                                       "new",
                                       "popup",
                                       "prepend",
                                       "remove",
                                       "remove_at",
                                       "set_accelerator",
                                       "set_as_app_menu",
                                       "set_as_help_menu_for_nsapp",
                                       "set_as_window_menu",
                                       "set_as_windows_menu_for_nsapp",
                                       "set_checked",
                                       "set_enabled",
                                       "set_icon",
                                       "set_text",
                                       "text"}),
      make_unsupported_plugin("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                       "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                                       "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}),
  };
  for (Plugin& p : plugins)
    if (auto err = app.register_plugin(std::move(p))) return err;
  return std::nullopt;
}

}  // namespace quorvane::shell
