#pragma once

// The desktop application on GTK 3 and WebKitGTK: one builder, one application, its windows.

#include <memory>
#include <stdexcept>

#include "shell/app_context.hpp"
#include "shell/command_host.hpp"
#include "shell/plugin.hpp"

namespace quorvane::shell {

/// The exit status of every start-up failure: a failing setup hook here, a configuration that cannot be
/// built in the back end's start-up.
inline constexpr int startup_failure_status = 101;

/// Start-up failed before the event loop ran (no display, no web engine).
struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Application;

/// Collects what the application starts with. Used on the main thread before `build`.
class Builder {
 public:
  Builder();

  /// Registers one managed value per type; commands reach it through `AppHandle::state<T>()`.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_->manage(std::move(value));
    return *this;
  }
  /// The handler of the page's program commands (every name that does not start with "plugin:").
  Builder& invoke_handler(CommandRouter router);
  /// Runs once the main window exists; an error ends start-up.
  Builder& setup(SetupHook hook);
  /// Lets WebKitWebDriver drive the window (automation builds only).
  Builder& automation(bool allowed);

  /// Sets up the window system, makes the configured windows and starts their page loads (the web process
  /// starts at once, while the rest is set up), and registers the shell's core facilities. Throws BuildError.
  std::unique_ptr<Application> build(AppContext context);

 private:
  std::shared_ptr<ManagedState> state_;
  CommandRouter router_;
  SetupHook setup_;
  bool automation_ = false;
};

/// The running application. Lives until the process ends; main thread only.
class Application {
 public:
  ~Application();
  /// Runs the event loop until the last window closes and returns the exit status. A failing setup
  /// hook ends the process with status 101.
  int run();
  /// Whether the loop ended because the page asked for a restart (the caller execs the program anew,
  /// once the web engine has been released and has written its data out).
  bool restart_requested() const noexcept;

 private:
  friend class Builder;
  struct Impl;
  explicit Application(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::shell
