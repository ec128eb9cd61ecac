#pragma once

#include <kx_modbus/diagnostics.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "forward_events.hpp"

namespace quorvane::testing {

/// The messages of diagnostics sent to the event forwarders' target while it lives (it owns the process's one
/// diagnostic sink meanwhile). Thread-safe.
class ForwarderDiagnostics {
 public:
  ForwarderDiagnostics() {
    kx::modbus::set_diagnostic_sink([this](const kx::modbus::DiagnosticEvent& e) {
      if (e.target != quorvane::forward_diagnostic_target) return;
      std::lock_guard lock(mutex_);
      messages_.push_back(e.message);
    });
  }
  ~ForwarderDiagnostics() { kx::modbus::set_diagnostic_sink(nullptr); }
  ForwarderDiagnostics(const ForwarderDiagnostics&) = delete;
  ForwarderDiagnostics& operator=(const ForwarderDiagnostics&) = delete;

  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

}  // namespace quorvane::testing
