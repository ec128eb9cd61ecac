#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::updater {

/// A semantic version (semver 2.0): MAJOR.MINOR.PATCH[-PRE][+BUILD].
/// Ordering follows semver precedence: build metadata is ignored, a pre-release sorts before its release,
/// numeric pre-release identifiers compare as numbers and below alphanumeric ones. A plain value type.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  /// Strict parse: no leading "v", no leading zeros in numbers, no empty identifiers.
  static std::optional<SemVer> parse(std::string_view text);

  std::string to_string() const;

  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  /// Equal in precedence (build metadata ignored), consistent with `<=>`.
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace quorvane::updater
