#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kx::modbus {

/// Severity of a diagnostic event.
enum class DiagnosticLevel { Info, Error };

/// One diagnostic event of the library: where it comes from (`target`, such as "kx_modbus::server") and its one
/// field, the message.
struct DiagnosticEvent {
  DiagnosticLevel level = DiagnosticLevel::Info;
  std::string_view target;
  std::string message;
};

/// Receives diagnostic events; called on whichever thread emitted the event, so it must be thread-safe and must
/// not throw.
using DiagnosticSink = std::function<void(const DiagnosticEvent&)>;

/// Installs `sink` as the receiver of every later diagnostic event, replacing the previous one; an empty sink
/// removes it. None is installed at start, so events go nowhere. Thread-safe.
void set_diagnostic_sink(DiagnosticSink sink);

/// Hands one event to the installed sink, if any. Thread-safe.
void emit_diagnostic(DiagnosticLevel level, std::string_view target, std::string message);

/// "[info] kx_modbus::server: message" and a line end; every control character of the target or message becomes a
/// space, so one event is always one line. Pure.
std::string diagnostic_line(const DiagnosticEvent& event);

/// A sink that writes `diagnostic_line` of each event to standard error in one write, so lines from several
/// threads never interleave. The program's sink.
void write_diagnostic_to_standard_error(const DiagnosticEvent& event);

}  // namespace kx::modbus
