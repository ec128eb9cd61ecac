#pragma once

#include <quorvane/async/expected.hpp>

namespace quorvane::updater {

using kx::modbus::Expected;
using kx::modbus::unexpected;
using kx::modbus::Unit;

}  // namespace quorvane::updater
