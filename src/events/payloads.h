// The payload records of the backend's events and their JSON text. A payload holds views of its
// texts and bytes: it is written at once, where it is emitted, and never kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace events {

// Raw output bytes; written as standard Base64 with padding.
struct OutputBytes {
    OutputBytes() = default;
    OutputBytes(std::string_view raw) : bytes(raw) {}
    OutputBytes(const std::string& raw) : bytes(raw) {}
    std::string_view bytes;
};

// "ssh:data": terminal output of a session.
struct SshDataPayload {
    std::string_view session_id;
    OutputBytes data;
};

// "ssh:status": the status text and the reason text (null when none).
struct SshStatusPayload {
    std::string_view session_id;
    std::string_view status;
    std::optional<std::string_view> reason;
};

// "ssh:error"
struct SshErrorPayload {
    std::string_view session_id;
    std::string_view message;
};

// "ssh:host-key": a server key put to the user.
struct SshHostKeyPayload {
    std::string_view session_id;
    // The host identity the known keys are kept under.
    std::string_view address;
    std::uint16_t port = 0;
    std::string_view algorithm;
    std::string_view key_type;
    std::string_view fingerprint;
    bool already_known = false;
    bool conflict = false;
};

// "ssh:removed"
struct SshRemovedPayload {
    std::string_view session_id;
    std::string_view reason;
};

// "local:data": output of a local terminal.
struct LocalDataPayload {
    std::string_view session_id;
    OutputBytes data;
};

// "local:status"
struct LocalStatusPayload {
    std::string_view session_id;
    std::string_view status;
};

// "local:error"
struct LocalErrorPayload {
    std::string_view session_id;
    std::string_view message;
};

// "local:removed"
struct LocalRemovedPayload {
    std::string_view session_id;
};

// "deploy:run:update": a deploy run's state and the step the event is about.
struct DeployRunUpdatePayload {
    std::string_view run_id;
    std::string_view profile_id;
    std::string_view outcome;
    // The step record as its JSON object text, written into the payload as it is.
    std::string_view step_json;
};

// "deploy:run:output": one batch of a running step's output.
struct DeployRunOutputPayload {
    std::string_view run_id;
    std::string_view step_id;
    // "stdout" or "stderr".
    std::string_view stream;
    std::string_view text;
};

// "ai:stream": one streamed piece of a chat run's answer.
struct AiStreamPayload {
    std::string_view run_id;
    std::string_view conversation_id;
    std::string_view delta;
};

// "ai:error": a chat run's provider call failed or was stopped.
struct AiErrorPayload {
    std::string_view run_id;
    std::string_view conversation_id;
    std::string_view message;
};

// "ai:done": a chat run's answer, the same record ai_chat_send answers with.
struct AiDonePayload {
    // The answer as its JSON object text, sent as it is.
    std::string_view response_json;
};

// "ai:agent-run": a supervised agent run's status, or one piece of its output. Every key is
// written; what the event does not carry is null.
struct AiAgentRunPayload {
    std::string_view run_id;
    // "status" or "output".
    std::string_view kind;
    // A status event's run status ("running", "completed", "failed", "cancelled").
    std::optional<std::string_view> status;
    // An output event's stream: "stdout" or "stderr".
    std::optional<std::string_view> stream;
    // The redacted output piece, or a status event's redacted error text.
    std::optional<std::string_view> text;
    // The agent's exit code, when a final status knows it.
    std::optional<std::int32_t> exit_code;
};

// The JSON text of each payload: an object with lower camel case keys in declaration order
// ("sessionId", "data", ...), exactly as the page reads it.
std::string write_payload(const SshDataPayload& payload);
std::string write_payload(const SshStatusPayload& payload);
std::string write_payload(const SshErrorPayload& payload);
std::string write_payload(const SshHostKeyPayload& payload);
std::string write_payload(const SshRemovedPayload& payload);
std::string write_payload(const LocalDataPayload& payload);
std::string write_payload(const LocalStatusPayload& payload);
std::string write_payload(const LocalErrorPayload& payload);
std::string write_payload(const LocalRemovedPayload& payload);
std::string write_payload(const DeployRunUpdatePayload& payload);
std::string write_payload(const DeployRunOutputPayload& payload);
std::string write_payload(const AiStreamPayload& payload);
std::string write_payload(const AiErrorPayload& payload);
std::string write_payload(const AiDonePayload& payload);
std::string write_payload(const AiAgentRunPayload& payload);

// The terminal stream an event belongs to, so that a consumer can keep each stream's events in
// order and pace its output: the session whose terminal shows it, and the raw output bytes it
// carries (0 for a status, an error or a removal). Events of no stream (a host-key question) have
// an empty stream id and are never held behind a stream's output.
struct StreamTag {
    std::string_view stream_id;
    std::size_t output_bytes = 0;
};

inline StreamTag stream_tag(const SshDataPayload& payload) { return {payload.session_id, payload.data.bytes.size()}; }
inline StreamTag stream_tag(const SshStatusPayload& payload) { return {payload.session_id, 0}; }
inline StreamTag stream_tag(const SshErrorPayload& payload) { return {payload.session_id, 0}; }
inline StreamTag stream_tag(const SshHostKeyPayload&) { return {}; }
inline StreamTag stream_tag(const SshRemovedPayload& payload) { return {payload.session_id, 0}; }
inline StreamTag stream_tag(const LocalDataPayload& payload) { return {payload.session_id, payload.data.bytes.size()}; }
inline StreamTag stream_tag(const LocalStatusPayload& payload) { return {payload.session_id, 0}; }
inline StreamTag stream_tag(const LocalErrorPayload& payload) { return {payload.session_id, 0}; }
inline StreamTag stream_tag(const LocalRemovedPayload& payload) { return {payload.session_id, 0}; }
inline StreamTag stream_tag(const DeployRunUpdatePayload&) { return {}; }
inline StreamTag stream_tag(const DeployRunOutputPayload&) { return {}; }
inline StreamTag stream_tag(const AiStreamPayload&) { return {}; }
inline StreamTag stream_tag(const AiErrorPayload&) { return {}; }
inline StreamTag stream_tag(const AiDonePayload&) { return {}; }
inline StreamTag stream_tag(const AiAgentRunPayload&) { return {}; }

// Appends the bytes as standard Base64 with padding. Terminal output passes through here at the
// terminal's speed, so it works on a table and writes into the caller's buffer. (Key material
// uses the constant-time encoder of the key code instead.)
void append_base64(std::string& out, std::string_view bytes);

} // namespace events
