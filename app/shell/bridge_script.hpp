#pragma once

#include <string_view>

namespace quorvane::shell {

/// The script injected into the top frame at document start. It defines the frozen object
/// window.__QUORVANE_INTERNALS__:
///   invoke(cmd, args = {}) -> Promise   resolves with the JSON result, rejects with the error string
///   transformCallback(fn, once = false) -> id,  unregisterCallback(id)
/// Events arrive as {event, id, payload} on the callback given to "plugin:event|listen"; channel
/// messages arrive as the message itself on the channel's callback.
std::string_view bridge_script();

/// The name of the script message handler the bridge posts to.
inline constexpr const char* bridge_handler_name = "quorvane";

}  // namespace quorvane::shell
