/*
 * Maps "plugin:<name>|<command>" keys to the handlers of facilities registered on `App`, and gives
 * each handler its `PluginCall` helpers. A `Channel` built from a callback id in the arguments
 * forwards text to the app's `ChannelSink` with the calling window's label. The process facility
 * answers its call, then hands exit or restart to hooks that the window shell installs.
 */
#include "shell/plugin.hpp"

#include <charconv>

namespace quorvane::shell {

Channel::Channel(std::string window_label, std::uint32_t id, std::shared_ptr<ChannelSink> sink)
    : window_label_(std::move(window_label)), id_(id), sink_(std::move(sink)) {}

// With no sink, the message is dropped without notice.
void Channel::send(std::string json_text) const {
  if (sink_) sink_->send_channel(window_label_, id_, std::move(json_text));
}

void Channel::send(const nlohmann::json& message) const {
  // The output is compact and keeps non-ASCII text as it is; invalid UTF-8 becomes replacement
  // characters instead of throwing.
  send(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<Channel> PluginCall::channel(std::string_view arg_key) const {
  auto it = args.find(arg_key);
  if (it == args.end()) return std::nullopt;
  std::uint32_t id = 0;
  if (it->is_number_unsigned()) {
    id = it->get<std::uint32_t>();
  } else if (it->is_string()) {
    constexpr std::string_view prefix = "__CHANNEL__:";
    const auto& s = it->get_ref<const std::string&>();
    if (!s.starts_with(prefix)) return std::nullopt;
    // The id must fill the rest of the text: "__CHANNEL__:42" gives 42, while "__CHANNEL__:42x",
    // "__CHANNEL__:" and ids beyond 32 bits give nothing.
    auto [end, ec] = std::from_chars(s.data() + prefix.size(), s.data() + s.size(), id);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return Channel(resolver.window_label(), id, app.channels());
}

void PluginCall::reject_arg(std::string_view arg_key, std::string_view reason) {
  resolver.reject(argument_error(command, arg_key, reason));
}

const nlohmann::json* PluginCall::require(std::string_view arg_key) {
  auto it = args.find(arg_key);
  if (it != args.end()) return &*it;
  // A null return means the resolver is already rejected, so the caller only has to return.
  reject_arg(arg_key, missing_key_reason(command, arg_key));
  return nullptr;
}

PluginHandler unsupported_command() {
  return [](PluginCall call) {
    call.resolver.reject("Command " + call.key + " is not supported by this platform's shell");
  };
}

App::App(std::shared_ptr<const AppContext> context, std::shared_ptr<ChannelSink> channels)
    : context_(std::move(context)), channels_(std::move(channels)) {}

std::optional<std::string> App::register_plugin(Plugin plugin) {
  // A duplicate name keeps the facility already registered and returns the error text.
  if (plugins_.contains(plugin.name)) return "a facility named " + plugin.name + " is registered already";
  std::string name = plugin.name;
  plugins_.emplace(std::move(name), std::move(plugin));
  return std::nullopt;
}

const PluginHandler* App::find_command(std::string_view key) const {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return nullptr;
  key.remove_prefix(prefix.size());
  // Only the first bar splits: "plugin:window|set_size" gives facility "window" and command
  // "set_size". A key with no prefix or no bar finds nothing.
  auto bar = key.find('|');
  if (bar == std::string_view::npos) return nullptr;
  auto plugin = plugins_.find(key.substr(0, bar));
  if (plugin == plugins_.end()) return nullptr;
  // `commands` has no transparent comparator, so the command part is made a `std::string` for the
  // lookup.
  auto command = plugin->second.commands.find(std::string(key.substr(bar + 1)));
  return command == plugin->second.commands.end() ? nullptr : &command->second;
}

void App::request_exit(int code) {
  if (on_exit) on_exit(code);
}

void App::request_restart() {
  if (on_restart) on_restart();
}

Plugin make_process_plugin() {
  Plugin p{"process", {}};
  p.commands["exit"] = [](PluginCall call) {
    int code = 0;
    if (auto it = call.args.find("code"); it != call.args.end()) {
      // A code that is present but not an integer rejects and returns early, so nothing is
      // resolved and no exit is requested.
      if (!it->is_number_integer()) return call.reject_arg("code", "invalid type: expected i32");
      code = it->get<int>();
    }
    call.resolver.resolve(nlohmann::json(nullptr));
    call.app.request_exit(code);
  };
  p.commands["restart"] = [](PluginCall call) {
    call.resolver.resolve(nlohmann::json(nullptr));
    call.app.request_restart();
  };
  return p;
}

}  // namespace quorvane::shell
