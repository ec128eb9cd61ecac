#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace quorvane::shell {

std::string bridge_script(std::string_view secret) {
  // Every answer comes back as the text of the message reply's error, {"ok": result} or {"err": text} (the
  // shell answers with no script value: see PendingReply in application.cpp); the promise then resolves with
  // the result or rejects with the text itself, never with an Error object. The engine answers a call whose reply
  // it dropped with undefined, and one it could not deliver with an error of its own.
  static constexpr std::string_view head = R"js((function () {
  "use strict";
  if (window.__QUORVANE_INTERNALS__) return;
  const key = )js";
  static constexpr std::string_view body = R"js(;
  const handler = window.webkit.messageHandlers.quorvane;
  const callbacks = new Map();
  let nextId = 1;
  function transformCallback(fn, once) {
    const id = nextId++;
    callbacks.set(id, once ? (m) => { callbacks.delete(id); fn(m); } : fn);
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function bytesOf(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return null;
  }
  function invoke(cmd, args) {
    let text;
    try {
      const bytes = bytesOf(args);
      text = bytes
        ? JSON.stringify({ cmd: cmd, key: key, bytes: Array.from(bytes) })
        : JSON.stringify({ cmd: cmd, key: key, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return handler.postMessage(text).then(
      () => { throw "Command " + cmd + " was dropped without an answer"; },
      (e) => {
        const message = e && typeof e.message === "string" ? e.message : null;
        let r = null;
        if (message !== null && message.charCodeAt(0) === 123) {
          try { r = JSON.parse(message); } catch (_) { r = null; }
        }
        if (r !== null && typeof r === "object" && !Array.isArray(r)) {
          if (Object.prototype.hasOwnProperty.call(r, "err")) throw r.err;
          if (Object.prototype.hasOwnProperty.call(r, "ok")) return r.ok;
        }
        throw typeof e === "string" ? e : String(message !== null ? message : e);
      });
  }
  function deliver(batch) {
    for (const [id, message] of batch) {
      const cb = callbacks.get(id);
      if (!cb) continue;
      try { cb(message); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, "__QUORVANE_INTERNALS__", {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, __deliver: deliver }),
    writable: false, configurable: false, enumerable: false,
  });
})();)js";
  std::string script(head);
  script += nlohmann::json(secret).dump();
  script += body;
  return script;
}

}  // namespace quorvane::shell
