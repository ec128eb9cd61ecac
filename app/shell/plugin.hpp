#pragma once

// Facilities ("plugins") that answer the page's "plugin:<name>|<command>" calls, and the application
// object that the setup hook registers them on.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include <quorvane/backend/host.hpp>

#include "shell/app_context.hpp"

namespace quorvane::shell {

/// Delivers channel messages to one window's page callback. Must be thread-safe.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual void send_channel(std::string window_label, std::uint32_t callback_id, std::string json_text) = 0;
};

/// A page callback that one call passed as an argument (e.g. the updater's `onEvent`). Copyable; `send`
/// may be called from any thread; messages arrive in the order sent, interleaved in order with the
/// events and answers of the same application.
class Channel {
 public:
  Channel(std::string window_label, std::uint32_t id, std::shared_ptr<ChannelSink> sink);
  void send(std::string json_text) const;
  void send(const nlohmann::json& message) const;
  std::uint32_t id() const noexcept { return id_; }

 private:
  std::string window_label_;
  std::uint32_t id_;
  std::shared_ptr<ChannelSink> sink_;
};

class App;

/// One call of a plugin command, handed to its handler on the GTK main thread. The handler answers
/// through `resolver`, at once or later from any thread (it may move the resolver away).
struct PluginCall {
  std::string key;      // "plugin:updater|check"
  std::string command;  // "check"
  nlohmann::json args;  // always an object
  InvokeResolver resolver;
  App& app;

  /// The channel whose callback id the page passed under `arg_key` (a number or "__CHANNEL__:<id>").
  std::optional<Channel> channel(std::string_view arg_key) const;
  /// Rejects with the argument error "invalid args `{key}` for command `{command}`: {reason}".
  void reject_arg(std::string_view arg_key, std::string_view reason);
  /// The string/number/... at `arg_key`, or rejects with the missing-key argument error and returns nothing.
  const nlohmann::json* require(std::string_view arg_key);
};

using PluginHandler = std::function<void(PluginCall call)>;

/// A facility: its name ("process", "updater", "window" …) and its commands by name ("restart").
struct Plugin {
  std::string name;
  std::map<std::string, PluginHandler> commands;
};

/// A handler that answers every call with an error naming the command: for granted commands that have
/// no counterpart on this platform (tray, menu, image …).
PluginHandler unsupported_command();

/// The running application as the setup hook and the facilities see it. Main thread only, except
/// `context()` and `channels()`, which may be read from any thread.
class App {
 public:
  App(std::shared_ptr<const AppContext> context, std::shared_ptr<ChannelSink> channels);

  const AppContext& context() const noexcept { return *context_; }
  const std::shared_ptr<ChannelSink>& channels() const noexcept { return channels_; }

  /// Registers a facility; an error text when one of that name is registered already.
  std::optional<std::string> register_plugin(Plugin plugin);
  /// The handler for a full key "plugin:<name>|<command>", or null.
  const PluginHandler* find_command(std::string_view key) const;

  /// Ends the event loop with `code` as the exit status; restarts by starting a fresh copy first.
  void request_exit(int code);
  void request_restart();
  /// Installed by the window shell: how to leave the event loop, and how to start a fresh copy.
  std::function<void(int)> on_exit;
  std::function<void()> on_restart;

 private:
  std::shared_ptr<const AppContext> context_;
  std::shared_ptr<ChannelSink> channels_;
  std::map<std::string, Plugin, std::less<>> plugins_;
};

/// The setup hook's type: runs once the window exists; an error text ends start-up.
using SetupHook = std::function<std::optional<std::string>(App& app)>;

/// The process facility: "exit" (argument "code", default 0) and "restart".
Plugin make_process_plugin();

}  // namespace quorvane::shell
