/*
 * Checks parse_bounded_json's nesting limit and its two errors. Texts nested exactly
 * MAX_JSON_DEPTH deep, as arrays, objects or both, must parse to the value nlohmann::json::parse
 * gives. One level more yields too_deep, and malformed text yields invalid.
 */
#include "quorvane/async/json_parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using quorvane::async::JsonTextError;
using quorvane::async::MAX_JSON_DEPTH;
using quorvane::async::parse_bounded_json;

// `depth` arrays (or objects under the key "k") inside each other around `inner`.
std::string nested(std::size_t depth, bool objects = false, const std::string& inner = "1") {
  std::string text;
  // An object level adds six characters, its five-character opener plus the closing brace, and an
  // array level adds two, so depth * 6 is room enough for either kind.
  text.reserve(depth * 6 + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += objects ? R"({"k":)" : "[";
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += objects ? '}' : ']';
  return text;
}

TEST(ParseJsonText, AcceptsNestingUpToTheLimitAndRefusesTheLevelBeyond) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Mixed cases put MAX_JSON_DEPTH / 2 object levels around as many array levels; the beyond case
  // adds one array level inside.
  const Case cases[] = {
      {"arrays at the limit", nested(MAX_JSON_DEPTH), true},
      {"objects at the limit", nested(MAX_JSON_DEPTH, true), true},
      {"mixed at the limit", nested(MAX_JSON_DEPTH / 2, true, nested(MAX_JSON_DEPTH / 2)), true},
      {"arrays one beyond", nested(MAX_JSON_DEPTH + 1), false},
      {"objects one beyond", nested(MAX_JSON_DEPTH + 1, true), false},
      {"mixed one beyond", nested(MAX_JSON_DEPTH / 2, true, nested(MAX_JSON_DEPTH / 2 + 1)), false},
      // Siblings do not add up: depth is how deep, not how many.
      {"wide and shallow",
       "[" +
           [] {
             std::string s;
             // Ten thousand siblings, each two deep, sit inside one outer array, so the text is
             // three levels deep however many siblings it has.
             for (int i = 0; i < 10000; ++i) s += i ? ",[[1]]" : "[[1]]";
             return s;
           }() +
           "]",
       true},
      // The page's calls: 100,000 levels (an unclosed text too: the parse stops before its end).
      {"100,000 levels", nested(100000), false},
      {"100,000 unclosed levels", std::string(100000, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_bounded_json(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted);
    if (parsed) {
      // An accepted text must equal the unbounded parse, so the limit check leaves the value
      // unchanged.
      EXPECT_EQ(*parsed, nlohmann::json::parse(c.text));
    } else {
      EXPECT_EQ(parsed.error(), JsonTextError::too_deep);
    }
  }
}

TEST(ParseJsonText, TellsInvalidTextFromTooDeep) {
  // Empty input, a truncated object, a trailing comma and content after a complete value all count
  // as invalid, not too_deep.
  for (const char* text : {"", "not json", R"({"cmd":)", "[1,]", "1 2", R"({"a":1}x)"}) {
    SCOPED_TRACE(text);
    const auto parsed = parse_bounded_json(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), JsonTextError::invalid);
  }
  const auto value =
      parse_bounded_json(R"({"cmd":"connect","args":{"n":-1,"u":18446744073709551615,"f":1.5,"s":"\u00e9"}})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->at("args").at("u").get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(value->at("args").at("n").is_number_integer());
  EXPECT_EQ(value->at("args").at("s"), "\xc3\xa9");
  // With a limit of 1, "[[1]]" has two levels and so fails as too_deep.
  EXPECT_EQ(parse_bounded_json("[[1]]", 1).error(), JsonTextError::too_deep) << "the limit is the caller's to choose";
}

}  // namespace
