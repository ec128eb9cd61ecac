#include "router.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>
#include <utility>

#include "runtime.hpp"
#include "state.hpp"

namespace quorvane {

namespace net = boost::asio;

namespace {

// Names match byte for byte: no case folding, no trimming, no prefixes.
constexpr std::array<ProgramCommand, 14> program_commands{{
    {"connect", commands::connect, true, CommandLoop::master},
    {"disconnect", commands::disconnect, true, CommandLoop::master},
    {"read_tags", commands::read_tags, true, CommandLoop::master},
    {"write_tag", commands::write_tag, true, CommandLoop::master},
    {"slave_start", commands::slave_start, true},
    {"slave_stop", commands::slave_stop, true},
    {"slave_read_registers", commands::slave_read_registers, true},
    {"slave_write_register", commands::slave_write_register, true},
    {"sim_start", commands::sim_start, true},
    {"sim_stop", commands::sim_stop, true},
    {"sim_read_values", commands::sim_read_values, true},
    {"sim_lock_register", commands::sim_lock_register, true},
    {"sim_load_profile", commands::sim_load_profile, true},
    {"scan_network", commands::scan_network, false},
}};

// The command frame: the shared AppState checked once, then the body, then exactly one answer per call, whatever
// the body did.
net::awaitable<void> command_frame(ProgramCommand command, nlohmann::json args, AppHandle app,
                                   InvokeResolver resolver) {
  std::optional<CommandResult> result;
  auto state = app.state<AppState>();
  if (command.uses_state && !state) {
    // Only a program that never registered its AppState gets here: a fault of start-up, not of the call.
    resolver.reject("AppState is not managed");
    co_return;
  }
  try {
    // Created before it is awaited: g++ 12 may destroy argument objects of a co_await statement twice.
    auto task = command.body(std::move(args), std::move(app), std::move(state));
    result = co_await std::move(task);
  } catch (const std::exception& e) {
    result = async::unexpected(std::string(e.what()));
  } catch (...) {
    result = async::unexpected(std::string("Command failed"));
  }
  if (*result) {
    resolver.resolve(std::move(result->value()));
  } else {
    resolver.reject(std::move(result->error()));
  }
}

}  // namespace

std::optional<ProgramCommand> find_command(std::string_view name) {
  for (const auto& command : program_commands) {
    if (command.name == name) return command;
  }
  return std::nullopt;
}

void run_command(const ProgramCommand& command, nlohmann::json args, InvokeResolver resolver, AppHandle app) {
  auto executor = command.loop == CommandLoop::master ? runtime().master_executor() : runtime().command_executor();
  net::co_spawn(executor, command_frame(command, std::move(args), std::move(app), std::move(resolver)), net::detached);
}

bool route_command(std::string_view name, nlohmann::json args, InvokeResolver&& resolver, AppHandle app) {
  const auto command = find_command(name);
  if (!command) return false;
  run_command(*command, std::move(args), std::move(resolver), std::move(app));
  return true;
}

}  // namespace quorvane
