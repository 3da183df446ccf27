// The page side of the bridge. It posts plain objects to the "harbrek" message handler, turns
// the shell's JSON envelopes into settled promises, counts listeners per event name (the shell
// only hears about the first and the last), hands delivered events to their handlers, and carries
// the terminals' pacing messages (claim, release, ack with the window wanted), whose answers nobody
// waits for.
#include "shell/bridge_script.h"

namespace shell {

const std::string_view bridge_script = R"js((() => {
  "use strict";
  if (window.__HARBREK_BRIDGE__ !== undefined) return;
  const channel = window.webkit.messageHandlers.harbrek;
  const call = (message) =>
    channel.postMessage(message).then((text) => {
      const reply = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(reply, "ok")) return reply.ok;
      throw reply.err;
    });
  const listeners = new Map();
  let nextListenerId = 1;
  const bridge = {
    invoke(cmd, args) {
      return call({ kind: "invoke", cmd, args: args === undefined ? {} : args });
    },
    plugin(plugin, cmd, args) {
      return call({ kind: "plugin", plugin, cmd, args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      const id = nextListenerId++;
      let handlers = listeners.get(event);
      if (handlers !== undefined) {
        handlers.set(id, handler);
        return Promise.resolve(id);
      }
      handlers = new Map([[id, handler]]);
      listeners.set(event, handlers);
      return call({ kind: "listen", event }).then(
        () => id,
        (error) => {
          bridge.unlisten(event, id);
          throw error;
        });
    },
    unlisten(event, id) {
      const handlers = listeners.get(event);
      if (handlers === undefined || !handlers.delete(id) || handlers.size > 0) return;
      listeners.delete(event);
      call({ kind: "unlisten", event }).catch(() => {});
    },
    flow(op, stream, bytes, window) {
      const message = { kind: "flow", op, stream, bytes: bytes === undefined ? 0 : bytes };
      if (window !== undefined) message.window = window;
      call(message).catch(() => {});
    },
    __deliver(batch) {
      for (const [event, payload] of batch) {
        const handlers = listeners.get(event);
        if (handlers === undefined) continue;
        for (const handler of Array.from(handlers.values())) {
          try {
            handler(payload);
          } catch (error) {
            console.error(error);
          }
        }
      }
    },
  };
  Object.defineProperty(window, "__HARBREK_BRIDGE__", {
    value: Object.freeze(bridge),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

const std::string_view software_graphics_script =
    R"js(Object.defineProperty(window, "__HARBREK_SOFTWARE_GRAPHICS__", { value: true, writable: false, configurable: false });)js";

const std::string_view delivery_function_body = "window.__HARBREK_BRIDGE__.__deliver(JSON.parse(batch));";

} // namespace shell
