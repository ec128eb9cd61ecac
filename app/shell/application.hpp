#pragma once

// The desktop application on GTK 3 and WebKitGTK: one builder, one application, its windows.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <quorvane/backend/host.hpp>

#include "shell/app_context.hpp"
#include "shell/plugin.hpp"

namespace quorvane::shell {

/// Start-up failed before the event loop ran (no display, no web engine).
struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Application;

/// Collects what the application starts with. Used on the main thread before `build`.
class Builder {
 public:
  /// Runs once the main window exists; an error ends the event loop at once (`Application::setup_error`).
  Builder& setup(SetupHook hook);
  /// Lets WebKitWebDriver drive the window (automation builds only).
  Builder& automation(bool allowed);

  /// Sets up the window system, makes the configured windows and starts their page loads (the web process
  /// starts at once, while the rest is set up), and registers the shell's core facilities. Throws BuildError.
  std::unique_ptr<Application> build(AppContext context);

 private:
  SetupHook setup_;
  bool automation_ = false;
};

/// The running application. Lives until the process ends; main thread only.
class Application {
 public:
  ~Application();
  /// Where the pages' events go: the back end's event sink. Any thread.
  std::shared_ptr<EventSink> events() const;
  /// The handler of the page's program commands (every name that does not start with "plugin:"); set before
  /// `run`. Without one, every such name is answered "Command {} not found".
  void invoke_handler(CommandRouter router);
  /// Runs the event loop until the last window closes and returns the exit status.
  int run();
  /// The setup hook's error, when it failed: the loop then ended as soon as it had started.
  const std::optional<std::string>& setup_error() const noexcept;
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
