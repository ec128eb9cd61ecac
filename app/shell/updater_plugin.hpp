#pragma once

#include <optional>
#include <string>

#include "shell/plugin.hpp"

namespace quorvane {

/// Creates the update facility from the configuration's "updater" settings and registers its four
/// commands ("check", "download", "install", "download_and_install") on `app`. An error text when the
/// settings are unusable or the facility is registered already; start-up then ends.
/// A non-empty `extra_ca_pem` (browser tests of automation builds only) is trusted for the update server.
std::optional<std::string> register_update_plugin(shell::App& app, const std::string& extra_ca_pem = {});

}  // namespace quorvane
