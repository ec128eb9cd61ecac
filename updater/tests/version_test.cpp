/*
 * Checks SemVer parsing, precedence and formatting. A chain of versions is compared pair by pair,
 * covering numeric against alphanumeric pre-release identifiers, a pre-release against its
 * release, and the largest major number. Build metadata must not affect equality. A round trip
 * shows fields split on dots and written back unchanged. A list of malformed strings, including
 * leading zeros and an overflowing major number, must fail to parse.
 */
#include "quorvane/updater/version.hpp"

#include <gtest/gtest.h>

namespace quorvane::updater {
namespace {

// beta.2 before beta.11 shows that numeric identifiers compare as numbers. 1.0.0-0 before
// 1.0.0-alpha shows that numeric identifiers rank below alphanumeric ones. The last row is the
// largest 64-bit unsigned major; one more appears among the rejected inputs.
TEST(SemVer, OrdersByPrecedence) {
  // Each row is lower than the next.
  const char* ordered[] = {"0.9.9",
                           "1.0.0-0",
                           "1.0.0-alpha",
                           "1.0.0-alpha.1",
                           "1.0.0-alpha.beta",
                           "1.0.0-beta",
                           "1.0.0-beta.2",
                           "1.0.0-beta.11",
                           "1.0.0-rc.1",
                           "1.0.0",
                           "1.0.1",
                           "1.2.0",
                           "1.3.4",
                           "1.3.5-rc.1",
                           "1.3.5",
                           "1.10.0",
                           "2.0.0",
                           "10.0.0",
                           "18446744073709551615.0.0"};
  // Only adjacent pairs are compared, and transitivity orders the rest. Each pair checks <, > and
  // != so that the operators agree.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
    auto a = SemVer::parse(ordered[i]);
    auto b = SemVer::parse(ordered[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(*a, *b);
    EXPECT_GT(*b, *a);
    EXPECT_NE(*a, *b);
  }
}

TEST(SemVer, IgnoresBuildMetadataInOrdering) {
  EXPECT_EQ(*SemVer::parse("1.3.4+build.7"), *SemVer::parse("1.3.4"));
  // The two sides differ only in build metadata.
  EXPECT_EQ(*SemVer::parse("1.3.4-rc.1+a"), *SemVer::parse("1.3.4-rc.1+b"));
}

TEST(SemVer, ParsesFieldsAndWritesThemBack) {
  auto v = SemVer::parse("1.3.4-rc.1+linux.x86-64");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 3u);
  EXPECT_EQ(v->patch, 4u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"linux", "x86-64"}));
  EXPECT_EQ(v->to_string(), "1.3.4-rc.1+linux.x86-64");
}

TEST(SemVer, RejectsWhatIsNotASemanticVersion) {
  // Covers missing or extra parts, leading zeros in numeric fields, a prefix, surrounding spaces,
  // empty pre-release or build sections and identifiers, underscores, signs, non-digits and
  // overflow.
  const char* bad[] = {"",           "1",      "1.3",      "1.3.4.5",    "01.3.4",
                       "1.03.4",     "1.3.04", "v1.3.4",   " 1.3.4",     "1.3.4 ",
                       "1.3.4-",     "1.3.4+", "1.3.4-01", "1.3.4-a..b", "1.3.4-a_b",
                       "1.3.4+a..b", "-1.3.4", "1.-3.4",   "1.3.x",      "18446744073709551616.0.0",
                       "1..4"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SemVer::parse(text));
  }
  // Leading zeros are allowed in alphanumeric pre-release identifiers and in build metadata.
  EXPECT_TRUE(SemVer::parse("1.3.4-0a"));
  EXPECT_TRUE(SemVer::parse("1.3.4+007"));
}

}  // namespace
}  // namespace quorvane::updater
