// The program's diagnostic sink: one line per event on standard error, whatever the message holds.
#include "kx_modbus/diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace kx::modbus;

TEST(DiagnosticLine, OneLinePerEventWhateverTheMessageHolds) {
  struct Case {
    const char* what;
    DiagnosticEvent event;
    std::string line;
  };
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
      {"empty message", {DiagnosticLevel::Info, "t", ""}, "[info] t: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(diagnostic_line(c.event), c.line);
  }
}

TEST(DiagnosticSink, StandardErrorGetsWholeLinesFromManyThreads) {
  set_diagnostic_sink(write_diagnostic_to_standard_error);
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        emit_diagnostic(DiagnosticLevel::Info, "kx_modbus::server", std::string(100, static_cast<char>('a' + t)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto text = testing::internal::GetCapturedStderr();
  set_diagnostic_sink(nullptr);

  std::size_t lines = 0;
  for (std::size_t begin = 0; begin < text.size(); ++lines) {
    const auto end = text.find('\n', begin);
    ASSERT_NE(end, std::string::npos);
    const auto line = text.substr(begin, end - begin);
    const char fill = line.empty() ? '?' : line.back();
    EXPECT_EQ(line, "[info] kx_modbus::server: " + std::string(100, fill));
    begin = end + 1;
  }
  EXPECT_EQ(lines, 800u);
}
