#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "shell/command_host.hpp"

namespace quorvane {

/// The handler of the page's program commands. Returns false when `name` is not one of the program's
/// commands (the shell then answers "Command {name} not found"); otherwise it has taken `resolver`,
/// started the command as a detached task on `runtime()`, and the task answers once.
/// Called on the GTK main thread; returns at once.
bool route_command(std::string_view name, nlohmann::json args, shell::InvokeResolver resolver, shell::AppHandle app);

}  // namespace quorvane
