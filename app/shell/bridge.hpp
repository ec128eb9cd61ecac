#pragma once

// The command bridge: one message from a page ({"cmd", "args"}) to exactly one answer.

#include <string>
#include <string_view>

#include "shell/access_list.hpp"
#include "shell/command_host.hpp"
#include "shell/plugin.hpp"

namespace quorvane::shell {

/// Who sent a message: the window's label, and whether the page is our own (local) content.
struct Caller {
  std::string window_label;
  ExecutionContext context = ExecutionContext::local;
};

/// Routes page calls: "plugin:…" names through the access list to the registered facilities, every
/// other name to the command router; a name the router does not know is answered "Command {} not found" here.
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
