// services/ai/model: the records that carry one question to the assistant, below every other part.
//
// The chat request with its terminal context (only ever read from JSON), the context a chat run
// builds from it, and the proposals an answer offers (only ever written). JSON forms in
// model_json.h; the answer that also carries plan cards is plans/chat_response.h.
#pragma once

#include <cstddef>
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

// One earlier message of a conversation as the prompt shows it: "user" or "assistant", its text.
struct ChatMessage {
    std::string role{};
    std::string content{};

    bool operator==(const ChatMessage&) const = default;
};

} // namespace services::ai::model

namespace services::ai::memory {

// A note chosen for a chat context: the entry without its source and stamps.
struct MemoryHit {
    std::string id;
    std::string scope;
    std::optional<std::string> scope_id;
    std::optional<std::string> title;
    std::string body;
    std::vector<std::string> tags;

    bool operator==(const MemoryHit&) const = default;
};

} // namespace services::ai::memory

namespace services::ai::model {

// The context of one chat request, every free text in it redacted: what the prompt, the preview,
// the tools and the chat run read. Never serialised.
struct ContextPack {
    std::string mode{};
    // The redacted question.
    std::string user_message{};
    // Command lines found in the terminal text, oldest first.
    std::vector<std::string> recent_commands{};
    std::optional<ContextHost> host{};
    std::vector<ContextHost> compare_targets{};
    std::optional<ActiveSession> session{};
    std::optional<std::string> compare_kind{};
    // At most five notes, most relevant first, redacted.
    std::vector<memory::MemoryHit> memory_hits{};
    // The layer labels of the material that went in ("L0:user", ...), in their fixed order.
    std::vector<std::string> included_layers{};
    // Empty when built; the chat run puts the conversation's earlier messages here.
    std::vector<ChatMessage> history{};
    // The selection with its text redacted.
    std::optional<ContextSelection> selection{};
    // The redacted recent output; absent without one or when the budget dropped it.
    std::optional<std::string> recent_output{};
    // The stored host's notes, trimmed and redacted, when asked for.
    std::optional<std::string> host_notes{};
    std::optional<std::string> error_block{};
    // Findings of the redaction while building: per redacted text, the detectors that changed it.
    std::size_t redaction_count = 0;
    bool redacted = false;
    // What the user is shown before sending.
    std::string preview{};
    // The tags the organization's policy judges the host by: the request host's and, when it names
    // a saved host, the saved host's too (a request cannot leave out the tags the catalogue holds).
    std::vector<std::string> policy_tags{};

    bool operator==(const ContextPack&) const = default;
};

} // namespace services::ai::model
