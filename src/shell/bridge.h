// The page <-> shell protocol without the web view: messages in, envelopes out, events batched.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/output_flow.h"
#include "shell/reply.h"

namespace shell {

// The script message handler the page posts to (window.webkit.messageHandlers.harbrek).
inline constexpr std::string_view message_handler_name = "harbrek";

// Where handle_message sends the calls it decoded.
struct BridgeTargets {
    // A backend command: its name and its argument object as JSON text.
    std::function<void(std::string name, std::string args_json, Reply reply)> invoke;
    // One of the shell's plugin commands, e.g. ("event", "listen", "{\"event\":\"ssh:data\"}").
    std::function<void(std::string plugin, std::string command, std::string args_json, Reply reply)> plugin;
    // The page's terminals pacing their output: "claim" and "release" a stream, or "ack" bytes of it.
    std::function<void(std::string_view operation, std::string_view stream_id, std::size_t bytes)> flow;
    // The window a terminal asks for, sent with an "ack" (before it goes to flow).
    std::function<void(std::string_view stream_id, std::size_t bytes)> flow_window;
};

// Handles one message the page posted, given as the JSON of the posted object:
//   {kind:"invoke", cmd, args}          -> targets.invoke
//   {kind:"plugin", plugin, cmd, args}  -> targets.plugin
//   {kind:"listen"|"unlisten", event}   -> targets.plugin("event", "listen"|"unlisten", {"event"})
//   {kind:"flow", op:"claim"|"release"|"ack", stream, bytes}  -> targets.flow (answered null)
//     an "ack" may carry window (a count)                   -> targets.flow_window first
// An absent args is {}. answer gets the envelope text ({"ok":…} or {"err":…}) exactly once, from
// whichever thread the target replied on; a message that cannot be read is answered at once
// with a plain-text rejection.
void handle_message(std::string_view message_json, const BridgeTargets& targets,
                    std::function<void(std::string envelope)> answer);

// {"ok":<value>} or {"err":<value>}; value_json must be one JSON value.
std::string envelope(bool ok, std::string_view value_json);

// The text as a JSON string.
std::string json_text(std::string_view text);

// The event names the page listens to. Main thread.
using Subscriptions = std::set<std::string, std::less<>>;

// The subscribed events of the batch as one JSON array, in order: [[name,payload],…], which the
// page hands to window.__HARBREK_BRIDGE__.__deliver in one call. Empty when none is subscribed.
std::string delivery_batch(const std::vector<FlowEvent>& events, const Subscriptions& subscriptions);

} // namespace shell
