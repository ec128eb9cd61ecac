#pragma once

#include <cstddef>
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

/// The most characters of a text from outside (a host text, a system's or a peer's text, a name the page sent) that
/// an error text or a log line quotes.
inline constexpr std::size_t printable_text_limit = 120;

/// Appends `text` as one line of valid UTF-8 text: every control character (C0, DEL, C1 and the Unicode line and
/// paragraph separators) becomes a space, every byte that is not UTF-8 becomes U+FFFD, and after `limit`
/// characters the rest is cut and "…" stands for it. The one rule for quoting outside text. Pure.
void append_printable(std::string& out, std::string_view text, std::size_t limit = printable_text_limit);
/// `append_printable` into a new string: what an error text or a log line quotes of `text`. Pure.
std::string printable_text(std::string_view text, std::size_t limit = printable_text_limit);

/// "[info] kx_modbus::server: message" and a line end; the target and the message are made printable as
/// `append_printable` does, uncut, so one event is always one line. Pure.
std::string diagnostic_line(const DiagnosticEvent& event);

/// A sink that writes `diagnostic_line` of each event to standard error in one write, so lines from several
/// threads never interleave. The program's sink.
void write_diagnostic_to_standard_error(const DiagnosticEvent& event);

}  // namespace kx::modbus
