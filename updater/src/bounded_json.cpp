#include "bounded_json.hpp"

namespace quorvane::updater::detail {

namespace {

// Whether arrays and objects nest deeper than `max_depth` anywhere in `text`, up to the first level beyond: one pass
// over the text that skips strings, before anything is built from it.
bool nests_deeper_than(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

Expected<nlohmann::json, JsonTextError> parse_bounded_json(std::string_view text, std::size_t max_depth) {
  if (nests_deeper_than(text, max_depth)) return unexpected(JsonTextError::too_deep);
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return unexpected(JsonTextError::invalid);
  return value;
}

}  // namespace quorvane::updater::detail
