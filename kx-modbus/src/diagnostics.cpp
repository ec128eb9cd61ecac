#include "kx_modbus/diagnostics.hpp"

#include <cstdio>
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

std::string diagnostic_line(const DiagnosticEvent& event) {
  std::string line = event.level == DiagnosticLevel::Error ? "[error] " : "[info] ";
  line.reserve(line.size() + event.target.size() + 2 + event.message.size() + 1);
  const auto append_flat = [&line](std::string_view text) {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      line += byte < 0x20 || byte == 0x7F ? ' ' : c;
    }
  };
  append_flat(event.target);
  line += ": ";
  append_flat(event.message);
  line += '\n';
  return line;
}

void write_diagnostic_to_standard_error(const DiagnosticEvent& event) {
  const auto line = diagnostic_line(event);
  // Standard error is unbuffered: one fwrite is one write of the whole line.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kx::modbus
