#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/updater/updater.hpp"

namespace quorvane::updater::test_seam {

/// For tests only: `Updater::create`, but the update server's certificate may also be signed by `ca_pem`
/// (a PEM certificate made for the test). The program never calls this; nothing from the environment or
/// the command line reaches it.
Expected<Updater, std::string> create_trusting(const nlohmann::json& updater_settings, UpdaterConfig config,
                                               std::string ca_pem);

}  // namespace quorvane::updater::test_seam
