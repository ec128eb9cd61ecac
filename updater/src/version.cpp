/*
 * Parses, prints and orders semantic version strings of the form MAJOR.MINOR.PATCH, with optional
 * "-" pre-release identifiers and "+" build identifiers. SemVer::parse strips the build part
 * first, then the pre-release part, and then reads the three numbers, so a "-" inside build
 * metadata is never taken as the pre-release marker. The anonymous helpers check character classes
 * and leading zeros. compare_identifier ranks one pre-release identifier against another for
 * operator<=>, which ignores build metadata entirely.
 */
#include "quorvane/updater/version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace quorvane::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Rejects leading zeros, so "07" fails and "0" passes. Through from_chars it also rejects values
// above the uint64_t range.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Splits on every dot and checks each piece, so an empty piece, as in "rc..1" or a trailing dot,
// fails the whole list. The flag is set for pre-release identifiers, where "01" is refused, and
// cleared for build identifiers, where "001" is kept.
std::optional<std::vector<std::string>> split_identifiers(std::string_view s, bool numeric_without_leading_zero) {
  std::vector<std::string> out;
  for (;;) {
    auto dot = s.find('.');
    auto part = s.substr(0, dot);
    if (!is_identifier(part)) return std::nullopt;
    if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// Only called on pre-release identifiers, which split_identifiers has already stripped of leading
// zeros, so equal-length digit strings compare by text. Example: "10" against "9" is greater by
// length, and "rc" against "2" is greater because a numeric identifier ranks below an alphanumeric
// one.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = is_digits(a);
  const bool b_num = is_digits(b);
  if (a_num && b_num) {
    // Numeric identifiers have no leading zeros, so the longer one is the larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The first "+" starts build metadata, and the first "-" before it starts the pre-release, so
  // "1.2.3-rc-1+b-2" gives pre-release {"rc-1"} and build {"b-2"}.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = split_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = split_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *fields[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) s += (i == 0 ? '-' : '.') + pre_release[i];
  for (std::size_t i = 0; i < build.size(); ++i) s += (i == 0 ? '+' : '.') + build[i];
  return s;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A version without pre-release identifiers has the higher precedence.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // When the shared leading identifiers are equal, the longer list is greater, so "1.0.0-alpha" <
  // "1.0.0-alpha.1".
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace quorvane::updater
