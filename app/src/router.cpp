// Integration point for the back end's command router: the back end replaces this file with the
// fourteen commands. Until then no name is a program command.

#include "router.hpp"

namespace quorvane {

bool route_command(std::string_view, nlohmann::json, shell::InvokeResolver, shell::AppHandle) {
  return false;
}

}  // namespace quorvane
