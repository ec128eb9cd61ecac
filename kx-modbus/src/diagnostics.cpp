#include "kx_modbus/diagnostics.hpp"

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

}  // namespace kx::modbus
