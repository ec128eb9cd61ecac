// The release description's parse: no value nested deeper than the limit is ever built.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "../src/bounded_json.hpp"

namespace {

using quorvane::updater::detail::JsonTextError;
using quorvane::updater::detail::max_json_depth;
using quorvane::updater::detail::parse_bounded_json;

TEST(BoundedJson, RefusesTheLevelBeyondTheLimitAndNothingBracketsInStringsPretend) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Builds n opening or closing brackets. open(max_json_depth) + close(max_json_depth) is an array
  // nested exactly max_json_depth levels deep.
  const auto open = [](std::size_t n) { return std::string(n, '['); };
  const auto close = [](std::size_t n) { return std::string(n, ']'); };
  // Each case says whether the text must parse. The unclosed case must be refused as too deep, not
  // as invalid, even though its brackets never close.
  const Case cases[] = {
      {"at the limit", open(max_json_depth) + close(max_json_depth), true},
      {"one beyond", open(max_json_depth + 1) + close(max_json_depth + 1), false},
      {"an object one beyond", R"({"k":)" + open(max_json_depth) + close(max_json_depth) + "}", false},
      {"400,000 unclosed levels", open(400000), false},
      // Brackets inside strings, escaped quotes among them, are text, not nesting.
      {"brackets in strings", open(max_json_depth) + R"("[[[{{\"[[")" + close(max_json_depth), true},
      {"a description", R"({"version":"1.3.5","notes":"[x] {y}","platforms":{"linux-x86_64":{"url":"u"}}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_bounded_json(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted);
    if (parsed) {
      // An accepted text must give the same value that the nlohmann parser gives.
      EXPECT_EQ(*parsed, nlohmann::json::parse(c.text));
    } else {
      EXPECT_EQ(parsed.error(), JsonTextError::too_deep);
    }
  }
  // Empty text, non-JSON, a truncated object, a trailing comma and trailing text must each report
  // invalid rather than too_deep.
  for (const char* text : {"", "not json", R"({"version":)", "[1,]", R"({"a":1}x)"}) {
    SCOPED_TRACE(text);
    const auto parsed = parse_bounded_json(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), JsonTextError::invalid);
  }
}

}  // namespace
