// services/ai/model: the records that carry one question to the assistant, below every other part.
//
// The chat request with its terminal context (only ever read from JSON), the context a chat run
// builds from it, and the proposals an answer offers (only ever written). JSON forms in
// model_json.h; the answer that also carries plan cards is plans/chat_response.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace services::ai::model {

// A host as the assistant sees it. JSON keys: hostId, label, address, port, username, group,
// tags, authMethod; every key optional, "tags" absent or null is empty.
struct ContextHost {
    std::optional<std::string> host_id{};
    std::optional<std::string> label{};
    std::optional<std::string> address{};
    std::optional<std::uint16_t> port{};
    std::optional<std::string> username{};
    std::optional<std::string> group{};
    std::vector<std::string> tags{};
    std::optional<std::string> auth_method{};

    bool operator==(const ContextHost&) const = default;
};

// The focused terminal session. JSON keys: sessionId, kind (required), title.
struct ActiveSession {
    std::optional<std::string> session_id{};
    std::string kind{};
    std::optional<std::string> title{};

    bool operator==(const ActiveSession&) const = default;
};

// Text the user selected. JSON keys: source, text (both required).
struct ContextSelection {
    std::string source{};
    std::string text{};

    bool operator==(const ContextSelection&) const = default;
};

// What the user asks and the context that goes with it. Required keys: "mode", "userMessage",
// "stream"; "compareTargets" absent or null is empty. The array form has 19 to 22 values: the
// last three may be left off.
struct ChatRequest {
    std::string mode{};
    std::string user_message{};
    std::optional<ContextHost> host{};
    std::optional<ActiveSession> session{};
    std::optional<ContextSelection> selection{};
    std::optional<std::string> recent_output{};
    std::optional<std::string> provider{};
    std::optional<std::string> model{};
    std::optional<std::string> generate_kind{};
    std::optional<std::string> analyze_kind{};
    std::optional<std::string> conversation_id{};
    // Unset reads as false.
    std::optional<bool> plan_follow_up{};
    std::optional<std::string> executed_command{};
    std::optional<std::string> compare_kind{};
    std::vector<ContextHost> compare_targets{};
    std::optional<std::string> expand_group_id{};
    std::optional<std::string> expand_tag{};
    std::optional<bool> include_host_notes{};
    bool stream = false;
    std::optional<std::string> client_run_id{};
    std::optional<std::string> workspace_id{};
    std::optional<std::string> deploy_profile_id{};

    bool operator==(const ChatRequest&) const = default;
};

// A memory entry the assistant proposes. JSON keys: id, title, body, scope, scopeId.
struct MemoryProposal {
    std::string id{};
    std::optional<std::string> title{};
    std::string body{};
    std::string scope{};
    std::optional<std::string> scope_id{};

    bool operator==(const MemoryProposal&) const = default;
};

// A command snippet proposed in the "generate" mode. JSON keys: name, command, description.
struct SnippetProposal {
    std::string name{};
    std::string command{};
    std::optional<std::string> description{};

    bool operator==(const SnippetProposal&) const = default;
};

// The context of one chat request as the chat run and its probes read it: the request's mode and
// user message, the recent command lines found in the terminal output (oldest first), the active
// host, the compare targets, the focused session and the compare kind. Never serialised.
struct ContextPack {
    std::string mode{};
    std::string user_message{};
    std::vector<std::string> recent_commands{};
    std::optional<ContextHost> host{};
    std::vector<ContextHost> compare_targets{};
    std::optional<ActiveSession> session{};
    std::optional<std::string> compare_kind{};

    bool operator==(const ContextPack&) const = default;
};

} // namespace services::ai::model
