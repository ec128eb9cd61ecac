#include "shell/bridge.hpp"

#include <kx_modbus/json_read.hpp>

namespace quorvane::shell {

Bridge::Bridge(App& app, const AccessList& access_list, CommandRouter router)
    : app_(app), access_list_(access_list), router_(std::move(router)) {}

namespace {

// Compares in time independent of where the texts differ, so a frame cannot guess the secret byte by byte.
bool same_secret(std::string_view given, std::string_view expected) {
  if (expected.empty() || given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

// The bytes of a raw-bytes call: a JSON array of integers 0..255.
std::optional<nlohmann::json::binary_t::container_type> read_bytes(const nlohmann::json& j) {
  if (!j.is_array()) return std::nullopt;
  nlohmann::json::binary_t::container_type bytes;
  bytes.reserve(j.size());
  for (const auto& b : j) {
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return bytes;
}

}  // namespace

void Bridge::handle(std::string_view message, const Caller& caller, InvokeResolver::Sink sink) {
  // One parse, by the program's argument readers' own parser: it stops at the first level nested deeper than the
  // limit (a deeper message would overflow the stack of whatever copies or writes it out by recursion), and an
  // integer beyond the 64-bit range keeps its text, so the argument readers refuse it as written.
  auto parsed = kx::modbus::parse_json_text(message);
  if (!parsed && parsed.error() == kx::modbus::JsonTextError::too_deep) {
    sink({false, "invalid IPC message: JSON nested deeper than " + std::to_string(kx::modbus::max_json_depth) +
                     " levels"});
    return;
  }
  if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
    sink({false, "invalid IPC message: expected an object with a string \"cmd\""});
    return;
  }
  nlohmann::json& call = *parsed;
  std::string cmd = call["cmd"].get<std::string>();
  // Only the top frame's bridge script holds this load's secret: whatever else posts to the handler (a
  // frame inside the page, a document that has been replaced) is not the program's own page.
  const auto key = call.find("key");
  const bool from_top_frame =
      key != call.end() && key->is_string() && same_secret(key->get_ref<const std::string&>(), caller.page_secret);
  const ExecutionContext context = from_top_frame ? caller.context : ExecutionContext::remote;

  nlohmann::json args;
  if (auto bytes = call.find("bytes"); bytes != call.end()) {
    auto raw = read_bytes(*bytes);
    if (!raw) {
      sink({false, "invalid IPC message: \"bytes\" must be an array of integers from 0 to 255"});
      return;
    }
    args = nlohmann::json::binary(std::move(*raw));
  } else {
    args = call.contains("args") ? std::move(call["args"]) : nlohmann::json::object();
    if (args.is_null()) args = nlohmann::json::object();
  }

  constexpr std::string_view plugin_prefix = "plugin:";
  if (!cmd.starts_with(plugin_prefix)) {
    // The program's commands need no grant, but only the program's own page may call them: a page
    // from anywhere else could otherwise start servers and scans on this machine.
    if (context != ExecutionContext::local) {
      sink({false, "Command " + cmd + " not allowed by ACL"});
      return;
    }
    route_program_command(std::move(cmd), std::move(args), caller, std::move(sink));
    return;
  }
  if (auto denied = access_list_.check(cmd, caller.window_label, context)) {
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
  if (router_ && router_(cmd, std::move(args), std::move(resolver))) return;
  resolver.reject("Command " + cmd + " not found");
}

}  // namespace quorvane::shell
