// Decoding the page's messages, writing reply envelopes and event deliveries.
#include "shell/bridge.h"

#include <memory>

#include "json/json.h"

namespace shell {

namespace {

// The text of a string member, or nullptr when it is absent or not a string.
const std::string* string_member(const json::Value& message, std::string_view key) {
    auto found = message.find(key);
    if (found == message.end() || !found->is_string())
        return nullptr;
    // The pointer leads into the message's own storage, so it is valid only while the parsed value
    // lives. handle_message keeps that value in scope until it returns.
    return found->get_ptr<const std::string*>();
}

// Any value other than null goes on as JSON text whatever its type, so a target can receive an
// array or a number here.
std::string args_of(const json::Value& message) {
    auto found = message.find("args");
    if (found == message.end() || found->is_null())
        return "{}";
    return json::write(*found);
}

// The returned Reply owns the answer function, because a target may call it after handle_message
// has returned. value_json is passed on unquoted, so targets must supply finished JSON.
Reply reply_with(std::function<void(std::string envelope)> answer) {
    return [answer = std::move(answer)](bool ok, std::string value_json) { answer(envelope(ok, value_json)); };
}

// The reason is plain text, quoted and escaped here: a reason of no "x" gives {"err":"invalid
// bridge message: no \"x\""}.
void refuse(const std::function<void(std::string envelope)>& answer, std::string_view reason) {
    answer(envelope(false, json_text("invalid bridge message: " + std::string(reason))));
}

} // namespace

// The value is pasted in without being parsed, so envelope(true, "null") gives {"ok":null} and
// malformed text would spoil the whole envelope.
std::string envelope(bool ok, std::string_view value_json) {
    std::string text = ok ? "{\"ok\":" : "{\"err\":";
    text.append(value_json).append("}");
    return text;
}

std::string json_text(std::string_view text) {
    return json::write(json::Value(std::string(text)));
}

// Each path either calls answer on the spot or moves it into one Reply, then returns, which keeps
// it to a single answer. A branch must finish its checks before that move, since refuse needs
// answer intact.
void handle_message(std::string_view message_json, const BridgeTargets& targets,
                    std::function<void(std::string envelope)> answer) {
    auto parsed = json::parse(message_json);
    if (!parsed)
        return refuse(answer, parsed.error().message);
    const json::Value& message = *parsed;
    if (!message.is_object())
        return refuse(answer, "a message is an object with a \"kind\"");
    const std::string* kind = string_member(message, "kind");
    if (kind == nullptr)
        return refuse(answer, "a message is an object with a \"kind\"");

    if (*kind == "invoke") {
        const std::string* command = string_member(message, "cmd");
        if (command == nullptr)
            return refuse(answer, "invoke needs \"cmd\", a command name");
        return targets.invoke(*command, args_of(message), reply_with(std::move(answer)));
    }
    if (*kind == "plugin") {
        const std::string* plugin = string_member(message, "plugin");
        const std::string* command = string_member(message, "cmd");
        if (plugin == nullptr || command == nullptr)
            return refuse(answer, "plugin needs \"plugin\" and \"cmd\"");
        return targets.plugin(*plugin, *command, args_of(message), reply_with(std::move(answer)));
    }
    if (*kind == "listen" || *kind == "unlisten") {
        const std::string* event = string_member(message, "event");
        if (event == nullptr)
            return refuse(answer, *kind + " needs \"event\", an event name");
        // Builds a new object holding the event name alone, so other members of the page's message
        // do not reach the plugin. The kind doubles as the command name.
        json::Value args = json::Value::object();
        args["event"] = *event;
        return targets.plugin("event", *kind, json::write(args), reply_with(std::move(answer)));
    }
    if (*kind == "flow") {
        const std::string* operation = string_member(message, "op");
        const std::string* stream = string_member(message, "stream");
        if (operation == nullptr || stream == nullptr || stream->empty() ||
            (*operation != "claim" && *operation != "release" && *operation != "ack"))
            return refuse(answer, "flow needs \"op\" (claim, release or ack) and \"stream\"");
        // Stays 0 for claim and release, where a "bytes" member is ignored.
        std::size_t bytes = 0;
        if (*operation == "ack") {
            auto found = message.find("bytes");
            // Negative and fractional numbers are not held as unsigned, so -1 and 1.5 are refused
            // along with text.
            if (found == message.end() || !found->is_number_unsigned())
                return refuse(answer, "flow ack needs \"bytes\", a count");
            bytes = found->get<std::size_t>();
            auto window = message.find("window");
            // An explicit null is refused here, unlike a null args. Both counts are checked before
            // either target runs, so a refused ack changes nothing.
            if (window != message.end() && !window->is_number_unsigned())
                return refuse(answer, "flow ack's \"window\" is a count");
            // The window first, so that output the acknowledgement lets go goes by the new one.
            if (window != message.end() && targets.flow_window)
                targets.flow_window(*stream, window->get<std::size_t>());
        }
        // Both flow targets may be left unset, and calling an empty std::function throws. invoke
        // and plugin are called without such a test, so they must be set.
        if (targets.flow)
            targets.flow(*operation, *stream, bytes);
        // The flow targets take no Reply, so the answer is given here, once they have returned.
        return answer(envelope(true, "null"));
    }
    refuse(answer, "unknown kind \"" + *kind + "\"");
}

// With "a" and "c" subscribed, events a (payload 1), b (payload 2) and c (payload 3) give
// [["a",1],["c",3]].
std::string delivery_batch(const std::vector<FlowEvent>& events, const Subscriptions& subscriptions) {
    std::string batch;
    for (const FlowEvent& event : events) {
        if (!subscriptions.contains(event.name))
            continue;
        // Tests the text built so far and not the event's position, so skipped events leave no
        // stray comma.
        if (!batch.empty())
            batch.append(",");
        // The name is plain text and needs quoting; the payload is already JSON and goes in
        // unchanged.
        batch.append("[").append(json_text(event.name)).append(",").append(event.payload_json).append("]");
    }
    if (batch.empty())
        return {};
    return "[" + batch + "]";
}

} // namespace shell
