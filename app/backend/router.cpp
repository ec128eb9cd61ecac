#include "router.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>
#include <utility>

#include "commands/commands.hpp"
#include "runtime.hpp"

namespace quorvane {

namespace net = boost::asio;

namespace {

// Where a command's coroutine runs. The master commands work on the one client, whose socket lives on the
// master loop: run there, the exchange never crosses threads. The others work on no connection of their own and
// go to the loops in turn.
enum class Loop { master, any };

struct Route {
  std::string_view name;
  commands::Body body;
  Loop loop = Loop::any;
};

// Names match byte for byte: no case folding, no trimming, no prefixes.
constexpr std::array<Route, 14> routes{{
    {"connect", commands::connect, Loop::master},
    {"disconnect", commands::disconnect, Loop::master},
    {"read_tags", commands::read_tags, Loop::master},
    {"write_tag", commands::write_tag, Loop::master},
    {"slave_start", commands::slave_start},
    {"slave_stop", commands::slave_stop},
    {"slave_read_registers", commands::slave_read_registers},
    {"slave_write_register", commands::slave_write_register},
    {"sim_start", commands::sim_start},
    {"sim_stop", commands::sim_stop},
    {"sim_read_values", commands::sim_read_values},
    {"sim_lock_register", commands::sim_lock_register},
    {"sim_load_profile", commands::sim_load_profile},
    {"scan_network", commands::scan_network},
}};

// The command frame's end: exactly one answer per call, whatever the body did.
net::awaitable<void> run_command(commands::Body body, nlohmann::json args, shell::AppHandle app,
                                 shell::InvokeResolver resolver) {
  std::optional<CommandResult> result;
  try {
    // Created before it is awaited: g++ 12 may destroy argument objects of a co_await statement twice.
    auto task = body(std::move(args), std::move(app));
    result = co_await std::move(task);
  } catch (const std::exception& e) {
    result = kx::modbus::unexpected(std::string(e.what()));
  } catch (...) {
    result = kx::modbus::unexpected(std::string("Command failed"));
  }
  if (*result) {
    resolver.resolve(std::move(result->value()));
  } else {
    resolver.reject(std::move(result->error()));
  }
}

}  // namespace

bool route_command(std::string_view name, nlohmann::json args, shell::InvokeResolver resolver, shell::AppHandle app) {
  for (const auto& route : routes) {
    if (route.name == name) {
      auto executor = route.loop == Loop::master ? runtime().master_executor() : runtime().executor();
      net::co_spawn(executor, run_command(route.body, std::move(args), std::move(app), std::move(resolver)),
                    net::detached);
      return true;
    }
  }
  return false;
}

}  // namespace quorvane
