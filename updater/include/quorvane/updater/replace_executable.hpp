#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "quorvane/updater/expected.hpp"

namespace quorvane::updater {

/// Writes `contents` to a new file in the executable's folder, flushes it to disk, gives it the
/// executable's permission bits (at least owner-executable) and renames it over `executable` in one step,
/// then flushes the folder. A process running the old file keeps running it. On failure the temporary
/// file is removed, `executable` is untouched and the error gives the reason.
Expected<Unit, std::string> replace_executable(const std::filesystem::path& executable,
                                               std::span<const std::uint8_t> contents);

}  // namespace quorvane::updater
