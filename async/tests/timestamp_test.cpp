/*
 * Checks unix_millis, which turns a system_clock time point into whole milliseconds since the
 * epoch, and checks now_unix_millis against the system clock.
 */
#include <quorvane/async/timestamp.hpp>

#include <gtest/gtest.h>

using quorvane::async::unix_millis;
using std::chrono::system_clock;

TEST(Timestamp, TruncatesToWholeMillisecondsAndClampsBeforeEpochToZero) {
  using namespace std::chrono;
  struct Case {
    const char* what;
    system_clock::time_point at;
    std::uint64_t expected;
  };
  // Truncation, not rounding: 1999 microseconds gives 1, and any time before the epoch gives 0.
  const Case cases[] = {
      {"epoch", system_clock::time_point{}, 0},
      {"999 microseconds", system_clock::time_point{microseconds{999}}, 0},
      {"1.9999 ms truncates", system_clock::time_point{microseconds{1999}}, 1},
      {"a date in 2026", system_clock::time_point{seconds{1'797'000'000} + microseconds{123'456}}, 1'797'000'000'123},
      {"one second before 1970", system_clock::time_point{seconds{-1}}, 0},
      {"one microsecond before 1970", system_clock::time_point{microseconds{-1}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unix_millis(c.at), c.expected);
  }
}

TEST(Timestamp, NowIsTheSystemClock) {
  // The two bracketing reads hold now_unix_millis between them as long as the clock does not step
  // back between the calls.
  const auto before = unix_millis(system_clock::now());
  const auto now = quorvane::async::now_unix_millis();
  const auto after = unix_millis(system_clock::now());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}
