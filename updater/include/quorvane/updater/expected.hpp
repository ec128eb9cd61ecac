#pragma once

#include <quorvane/async/expected.hpp>

namespace quorvane::updater {

using quorvane::async::Expected;
using quorvane::async::unexpected;
using quorvane::async::Unit;

}  // namespace quorvane::updater
