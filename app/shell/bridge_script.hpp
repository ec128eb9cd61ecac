#pragma once

#include <string>
#include <string_view>

namespace quorvane::shell {

/// The script injected into the top frame at document start. It defines the frozen object
/// window.__QUORVANE_INTERNALS__:
///   invoke(cmd, args = {}) -> Promise   resolves with the JSON result, rejects with the error string
///   transformCallback(fn, once = false) -> id,  unregisterCallback(id)
/// Events arrive as {event, id, payload} on the callback given to "plugin:event|listen"; channel
/// messages arrive as the message itself on the channel's callback.
///
/// Every call carries `secret`, the secret of this page load, which only this script holds (in a
/// closure, out of reach of other frames): the message handler is visible to every frame of the page,
/// and the secret is how the bridge tells the top frame's calls from theirs. Arguments given as raw
/// bytes (an ArrayBuffer or a typed array) travel as bytes: {"cmd", "key", "bytes": [0..255, …]};
/// all others as JSON: {"cmd", "key", "args"}.
std::string bridge_script(std::string_view secret);

/// The name of the script message handler the bridge posts to.
inline constexpr const char* bridge_handler_name = "quorvane";

}  // namespace quorvane::shell
