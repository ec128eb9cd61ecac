#pragma once

// The program: the one place that wires the back end, the updater and the window shell together. The back end
// knows no window and the shell no command; `run` hands the shell's event sink to the back end and the back end's
// router to the shell.

#include <cstdint>
#include <optional>
#include <string>

#include "shell/plugin.hpp"

namespace quorvane {

/// Stand-ins that let browser tests reach local peers instead of the real ones. Only an automation build's
/// main() fills them in (from its environment); a release build leaves them empty, so they change nothing.
struct TestSettings {
  std::uint16_t scan_port_502 = 0;  // the scan probes this port whenever the page asks for 502; 0: none
  std::string update_endpoint;      // replaces the built-in update address (still https only)
  std::string update_pubkey;        // replaces the built-in public key (base64 of a minisign .pub file)
  std::string update_ca_pem;        // a certificate authority trusted for the update server (PEM)
  std::string version;              // the program's version, for a second test-only executable
};

/// What start-up may be told from outside. A release build reads no command line, so this stays default.
struct StartOptions {
  bool automation = false;  // let WebKitWebDriver drive the window (automation builds only)
  TestSettings test;
};

/// Starts the program and runs the event loop until the window closes; the process then ends.
/// Returns only never: start-up failures end the process with status 101.
[[noreturn]] void run(const StartOptions& options = {});

/// The setup hook: registers the update facility and, only when that succeeded, the process
/// facility. Returns the first registration's error unchanged.
std::optional<std::string> setup_app(shell::App& app);
/// `setup_app` for a test build whose update server's certificate is signed by `update_ca_pem`.
std::optional<std::string> setup_app(shell::App& app, const std::string& update_ca_pem);

}  // namespace quorvane
