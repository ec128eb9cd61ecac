#include "shell/bridge.hpp"

#include <kx_modbus/json_read.hpp>

namespace quorvane::shell {

Bridge::Bridge(App& app, const AccessList& access_list, CommandRouter router)
    : app_(app), access_list_(access_list), router_(std::move(router)) {}

void Bridge::handle(std::string_view message, const Caller& caller, InvokeResolver::Sink sink) {
  // Integers beyond the 64-bit range keep their text, so the program's argument readers refuse them as written.
  auto parsed = kx::modbus::parse_json_text(message);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    sink({false, "invalid IPC message: expected an object with a string \"cmd\""});
    return;
  }
  std::string cmd = parsed["cmd"].get<std::string>();
  nlohmann::json args = parsed.contains("args") ? std::move(parsed["args"]) : nlohmann::json::object();
  if (args.is_null()) args = nlohmann::json::object();

  constexpr std::string_view plugin_prefix = "plugin:";
  if (!cmd.starts_with(plugin_prefix)) {
    // The program's commands need no grant, but only the program's own page may call them: a page
    // from anywhere else could otherwise start servers and scans on this machine.
    if (caller.context != ExecutionContext::local) {
      sink({false, "Command " + cmd + " not allowed by ACL"});
      return;
    }
    route_program_command(std::move(cmd), std::move(args), caller, std::move(sink));
    return;
  }
  if (auto denied = access_list_.check(cmd, caller.window_label, caller.context)) {
    sink({false, std::move(*denied)});
    return;
  }
  const PluginHandler* handler = app_.find_command(cmd);
  if (!handler) {
    sink({false, "Command " + cmd + " is not available: its facility is not part of this build"});
    return;
  }
  std::string command = cmd.substr(cmd.find('|') + 1);
  if (!args.is_object()) args = nlohmann::json::object();
  kx::modbus::integer_texts_to_numbers(args);  // facilities pass their arguments on as plain JSON
  InvokeResolver resolver(cmd, caller.window_label, std::move(sink));
  (*handler)(PluginCall{std::move(cmd), std::move(command), std::move(args), std::move(resolver), app_});
}

void Bridge::route_program_command(std::string cmd, nlohmann::json args, const Caller& caller,
                                   InvokeResolver::Sink sink) {
  InvokeResolver resolver(cmd, caller.window_label, std::move(sink));
  // The router takes the resolver only for a name it knows; otherwise the call is still ours to answer.
  if (router_ && router_(cmd, std::move(args), std::move(resolver), app_.handle())) return;
  resolver.reject("Command " + cmd + " not found");
}

}  // namespace quorvane::shell
