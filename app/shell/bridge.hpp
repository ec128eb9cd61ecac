#pragma once

// The command bridge: one message from a page ({"cmd", "args"}) to exactly one answer.

#include <string>
#include <string_view>

#include <quorvane/backend/host.hpp>

#include "shell/access_list.hpp"
#include "shell/plugin.hpp"

namespace quorvane::shell {

/// Who sent a message: the window's label, whether the page it shows is our own (local) content, and
/// the secret of that page load, which only the top frame's bridge script holds. A message that does
/// not carry the secret comes from another frame (or an earlier document) and is treated as remote.
struct Caller {
  std::string window_label;
  ExecutionContext context = ExecutionContext::local;
  std::string page_secret;
};

/// Routes page calls: "plugin:…" names through the access list to the registered facilities, every
/// other name to the command router; a name the router does not know is answered "Command {} not found" here.
/// The message text is parsed once, by the argument readers' parser (kx::modbus::parse_json_text: a nesting
/// limit, integers beyond 64 bits kept as written); raw bytes reach the router as a binary value.
/// Main thread only; the answers may come from any thread through `sink`.
class Bridge {
 public:
  Bridge(App& app, const AccessList& access_list, CommandRouter router);

  /// Handles one message text; `sink` receives exactly one reply for it.
  void handle(std::string_view message, const Caller& caller, InvokeResolver::Sink sink);

 private:
  void route_program_command(std::string cmd, nlohmann::json args, const Caller& caller, InvokeResolver::Sink sink);

  App& app_;
  const AccessList& access_list_;
  CommandRouter router_;
};

}  // namespace quorvane::shell
