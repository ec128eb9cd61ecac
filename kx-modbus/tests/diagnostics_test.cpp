// The program's diagnostic sink: one line per event on standard error, whatever the message holds.
#include "kx_modbus/diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace kx::modbus;

// diagnostic_line formats an event as "[level] target: message" plus a newline. Control characters
// in both the target and the message become one space each, so an event always takes one line. The
// message is kept at full length, as the 1000-character row shows.
TEST(DiagnosticLine, OneLinePerEventWhateverTheMessageHolds) {
  struct Case {
    const char* what;
    DiagnosticEvent event;
    std::string line;
  };
  // The control-character row builds its message with an explicit length of 10 so the NUL
  // survives: a, CR, LF, b, TAB, c, DEL, d, NUL, e becomes "a  b c d e", and the target "t\n"
  // becomes "t ".
  const Case cases[] = {
      {"info",
       {DiagnosticLevel::Info, "kx_modbus::server", "Slave server stopped"},
       "[info] kx_modbus::server: Slave server stopped\n"},
      {"error",
       {DiagnosticLevel::Error, "kx_modbus::client", "Read of coils 0..8 failed: no reply in time"},
       "[error] kx_modbus::client: Read of coils 0..8 failed: no reply in time\n"},
      {"line ends and other control characters become spaces",
       {DiagnosticLevel::Error, "t\n",
        std::string("a\r\nb\tc\x7f"
                    "d\0e",
                    10)},
       "[error] t : a  b c d e\n"},
      {"bytes of other scripts stay", {DiagnosticLevel::Info, "t", "Ger\xC3\xA4t"}, "[info] t: Ger\xC3\xA4t\n"},
      {"a long message is not cut", {DiagnosticLevel::Info, "t", std::string(1000, 'm')},
       "[info] t: " + std::string(1000, 'm') + "\n"},
      {"empty message", {DiagnosticLevel::Info, "t", ""}, "[info] t: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(diagnostic_line(c.event), c.line);
  }
}

// Every text from outside that an error text or a log line quotes goes through this one rule.
TEST(PrintableText, QuotesOutsideTextAsOneShortLine) {
  const std::string ten_mb(10 * 1024 * 1024, 'h');
  const std::string ellipsis = "\u2026";
  struct Case {
    const char* what;
    std::string text;
    std::string quoted;
  };
  // ESC, CR, LF, TAB, DEL, NUL, the C1 controls U+009B and U+0085, and U+2028 and U+2029 each
  // become one space. Each invalid byte becomes U+FFFD: \xFF gives one, a lone \xC3 before '('
  // gives one while '(' is kept, and the three bytes \xED\xA0\x80 give three. Text longer than
  // printable_text_limit characters keeps that many and gains U+2026. The limit counts characters,
  // not bytes, so a two-byte character is kept whole or dropped.
  const Case cases[] = {
      {"a plain text stays", "192.168.1.10", "192.168.1.10"},
      {"empty", "", ""},
      {"terminal escapes, carriage return and line feed become spaces", "\x1b[31mred\r\nnext\tx\x7f",
       " [31mred  next x "},
      {"NUL inside", std::string("a\0b", 3), "a b"},
      {"C1 controls and the Unicode line separators become spaces",
       "a\xC2\x9B" "31m\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", "a 31m b c d"},
      {"other scripts stay", "Ger\xC3\xA4t \xE6\xB8\xA9\xE5\xBA\xA6 \xF0\x9F\x94\xA5", "Ger\xC3\xA4t \xE6\xB8\xA9\xE5\xBA\xA6 \xF0\x9F\x94\xA5"},
      {"bytes that are no UTF-8 become U+FFFD", "a\xFF\xC3(b\xED\xA0\x80", "a\uFFFD\uFFFD(b\uFFFD\uFFFD\uFFFD"},
      {"exactly the limit is not cut", std::string(printable_text_limit, 'x'), std::string(printable_text_limit, 'x')},
      {"one more is cut", std::string(printable_text_limit + 1, 'x'), std::string(printable_text_limit, 'x') + ellipsis},
      {"10 MB", ten_mb, std::string(printable_text_limit, 'h') + ellipsis},
      {"10 MB of escapes and line ends", std::string(5 * 1024 * 1024, '\x1b') + std::string(5 * 1024 * 1024, '\n'),
       std::string(printable_text_limit, ' ') + ellipsis},
      {"the limit counts characters, never cutting one in two", std::string(printable_text_limit - 1, 'x') + "\xC3\xA4\xC3\xA4",
       std::string(printable_text_limit - 1, 'x') + "\xC3\xA4" + ellipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printable_text(c.text), c.quoted);
  }
  // The second argument replaces printable_text_limit, so a limit of 3 keeps "abc" and appends the
  // ellipsis.
  EXPECT_EQ(printable_text("abcdef", 3), "abc" + ellipsis);
}

TEST(DiagnosticSink, StandardErrorGetsWholeLinesFromManyThreads) {
  // Installs the standard-error writer before capturing, so the captured text is exactly what the
  // emits below produce.
  set_diagnostic_sink(write_diagnostic_to_standard_error);
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        // Each of the 4 threads writes 200 lines of 100 copies of its own letter, so two writes
        // that interleave would show up as mixed letters or broken lines.
        emit_diagnostic(DiagnosticLevel::Info, "kx_modbus::server", std::string(100, static_cast<char>('a' + t)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto text = testing::internal::GetCapturedStderr();
  // The sink is set back before any ASSERT below can return from the test early.
  set_diagnostic_sink(nullptr);

  std::size_t lines = 0;
  // Each line must end in '\n' and equal the header plus 100 copies of its own last character, so
  // it must be one thread's whole write. An empty line gets '?' as the fill, so the comparison
  // fails.
  for (std::size_t begin = 0; begin < text.size(); ++lines) {
    const auto end = text.find('\n', begin);
    ASSERT_NE(end, std::string::npos);
    const auto line = text.substr(begin, end - begin);
    const char fill = line.empty() ? '?' : line.back();
    EXPECT_EQ(line, "[info] kx_modbus::server: " + std::string(100, fill));
    begin = end + 1;
  }
  // 4 threads times 200 lines gives 800.
  EXPECT_EQ(lines, 800u);
}
