#include "kx_modbus/diagnostics.hpp"

#include "kx_modbus/json_write.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>

namespace kx::modbus {

namespace {

// The sink is swapped as a whole under the mutex and called outside it, so a sink may itself emit or be replaced
// while it runs.
std::mutex sink_mutex;
std::shared_ptr<const DiagnosticSink> installed_sink;

}  // namespace

void set_diagnostic_sink(DiagnosticSink sink) {
  auto next = sink ? std::make_shared<const DiagnosticSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sink_mutex);
  installed_sink.swap(next);
}

void emit_diagnostic(DiagnosticLevel level, std::string_view target, std::string message) {
  std::shared_ptr<const DiagnosticSink> sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = installed_sink;
  }
  if (sink) (*sink)(DiagnosticEvent{level, target, std::move(message)});
}

void append_printable(std::string& out, std::string_view text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++characters) {
    if (characters == limit) {
      out += "\u2026";
      return;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += byte < 0x20 || byte == 0x7F ? ' ' : text[i];
      ++i;
      continue;
    }
    const auto length = utf8_sequence_length(text, i);
    if (length == 0) {
      out += "\uFFFD";
      ++i;
      continue;
    }
    // C1 controls are U+0080..U+009F (C2 80..C2 9F); the line and paragraph separators U+2028, U+2029 (E2 80 A8/A9).
    const auto second = static_cast<unsigned char>(text[i + 1]);
    const bool c1 = byte == 0xC2 && second < 0xA0;
    const bool separator = byte == 0xE2 && second == 0x80 && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9');
    if (c1 || separator) {
      out += ' ';
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
}

std::string printable_text(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 3);
  append_printable(out, text, limit);
  return out;
}

std::string diagnostic_line(const DiagnosticEvent& event) {
  constexpr auto uncut = std::numeric_limits<std::size_t>::max();
  std::string line = event.level == DiagnosticLevel::Error ? "[error] " : "[info] ";
  line.reserve(line.size() + event.target.size() + 2 + event.message.size() + 1);
  append_printable(line, event.target, uncut);
  line += ": ";
  append_printable(line, event.message, uncut);
  line += '\n';
  return line;
}

void write_diagnostic_to_standard_error(const DiagnosticEvent& event) {
  const auto line = diagnostic_line(event);
  // Standard error is unbuffered: one fwrite is one write of the whole line.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kx::modbus
