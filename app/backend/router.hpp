#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "app_handle.hpp"
#include "commands/commands.hpp"

namespace quorvane {

/// Where a command's coroutine runs. The master commands work on the one client, whose socket lives on the
/// master loop: run there, the exchange never crosses threads. The others work on no connection of their own
/// and run on the command loop, which no connection shares: a flood of requests never delays them.
enum class CommandLoop { any, master };

/// One of the fourteen program commands: its name, its body and the loop it runs on.
struct ProgramCommand {
  std::string_view name;
  commands::Body body;
  bool uses_state;  // the body needs AppState (all but "scan_network")
  CommandLoop loop = CommandLoop::any;
};

/// The command called `name`, byte for byte (no case folding, no trimming, no prefixes), or nothing.
std::optional<ProgramCommand> find_command(std::string_view name);

/// Starts `command` as a detached task on its loop of `runtime()`: the command frame, which checks the shared AppState once,
/// runs the body and answers through `resolver` exactly once. Returns at once.
void run_command(const ProgramCommand& command, nlohmann::json args, InvokeResolver resolver, AppHandle app);

/// The handler of the page's program commands (bound to `app`, it is the host's `CommandRouter`): find, then run.
/// For a name that is not one of the fourteen it returns false and leaves `resolver` untouched, so the host answers
/// "Command {name} not found" with it. Called on the host's main thread; returns at once.
bool route_command(std::string_view name, nlohmann::json args, InvokeResolver&& resolver, AppHandle app);

}  // namespace quorvane
