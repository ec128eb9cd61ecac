#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "quorvane/updater/expected.hpp"

namespace quorvane::updater::detail {

/// The deepest nesting of arrays and objects accepted in a release description. Far beyond anything the
/// update server sends, and far below what would exhaust a thread's stack in the recursive walks over a
/// parsed value (copy, comparison, writing it out).
inline constexpr std::size_t max_json_depth = 256;

/// Why a JSON text was refused.
enum class JsonTextError {
  invalid,   ///< not one JSON value (syntax, trailing text)
  too_deep,  ///< arrays and objects nested deeper than the limit
};

/// Parses JSON text that comes from the update server, never into a value nested deeper than `max_depth`: a text
/// that nests deeper is refused before anything is built from it. Pure and thread-safe.
Expected<nlohmann::json, JsonTextError> parse_bounded_json(std::string_view text,
                                                           std::size_t max_depth = max_json_depth);

}  // namespace quorvane::updater::detail
