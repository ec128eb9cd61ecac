#pragma once

#include <optional>
#include <string>

#include "shell/plugin.hpp"

namespace quorvane {

/// What start-up may be told from outside. A release build reads no command line, so this stays default.
struct StartOptions {
  bool automation = false;  // let WebKitWebDriver drive the window (automation builds only)
};

/// Starts the program and runs the event loop until the window closes; the process then ends.
/// Returns only never: start-up failures end the process with status 101.
[[noreturn]] void run(const StartOptions& options = {});

/// The setup hook: registers the update facility and, only when that succeeded, the process
/// facility. Returns the first registration's error unchanged.
std::optional<std::string> setup_app(shell::App& app);

}  // namespace quorvane
