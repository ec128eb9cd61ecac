#pragma once

// The fourteen program commands. Each one reads its arguments by key (command_frame.hpp), runs its
// body and answers with a JSON text or one error text; the router runs each call as its own task, whose
// frame hands the body the application handle and the shared AppState, checked once there.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>

#include "app_handle.hpp"
#include "command_frame.hpp"

namespace quorvane {
struct AppState;
}

namespace quorvane::commands {

using Body = boost::asio::awaitable<CommandResult> (*)(nlohmann::json args, AppHandle app,
                                                       std::shared_ptr<AppState> state);

boost::asio::awaitable<CommandResult> connect(nlohmann::json args, AppHandle app,
                                              std::shared_ptr<AppState> state);
boost::asio::awaitable<CommandResult> disconnect(nlohmann::json args, AppHandle app,
                                                 std::shared_ptr<AppState> state);
boost::asio::awaitable<CommandResult> read_tags(nlohmann::json args, AppHandle app,
                                                std::shared_ptr<AppState> state);
boost::asio::awaitable<CommandResult> write_tag(nlohmann::json args, AppHandle app,
                                                std::shared_ptr<AppState> state);

boost::asio::awaitable<CommandResult> slave_start(nlohmann::json args, AppHandle app,
                                                  std::shared_ptr<AppState> state);
boost::asio::awaitable<CommandResult> slave_stop(nlohmann::json args, AppHandle app,
                                                 std::shared_ptr<AppState> state);
boost::asio::awaitable<CommandResult> slave_read_registers(nlohmann::json args, AppHandle app,
                                                           std::shared_ptr<AppState> state);
boost::asio::awaitable<CommandResult> slave_write_register(nlohmann::json args, AppHandle app,
                                                           std::shared_ptr<AppState> state);

boost::asio::awaitable<CommandResult> sim_start(nlohmann::json args, AppHandle app,
                                                std::shared_ptr<AppState> state);
boost::asio::awaitable<CommandResult> sim_stop(nlohmann::json args, AppHandle app,
                                               std::shared_ptr<AppState> state);
boost::asio::awaitable<CommandResult> sim_read_values(nlohmann::json args, AppHandle app,
                                                      std::shared_ptr<AppState> state);
boost::asio::awaitable<CommandResult> sim_lock_register(nlohmann::json args, AppHandle app,
                                                        std::shared_ptr<AppState> state);
boost::asio::awaitable<CommandResult> sim_load_profile(nlohmann::json args, AppHandle app,
                                                       std::shared_ptr<AppState> state);

boost::asio::awaitable<CommandResult> scan_network(nlohmann::json args, AppHandle app,
                                                   std::shared_ptr<AppState> state);

}  // namespace quorvane::commands
