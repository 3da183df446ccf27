// The mode table of the instructions and the composed user text.
#include "services/ai/prompts/instructions.h"

#include "services/ai/prompts/compare.h"
#include "services/ai/prompts/diagnostics.h"
#include "services/ai/prompts/generate.h"
#include "services/ai/model/model.h"

namespace services::ai::providers {

namespace {

// In a raw literal `\n` is no escape, so the fence examples reach the model with a backslash and
// an n as two characters, on one line.
constexpr std::string_view instruction_m1 =
    R"txt(You are Harbrek AI in MCP mode. Combine terminal/session context with allow-listed MCP tools. Always label sources explicitly, e.g. 'Sources: terminal scrollback + GitHub MCP + …'. Read-only MCP tools: request with ```tool\nqualified_name\n``` blocks. Mutating MCP tools: propose with ```mcp\nqualified_name\n{json arguments}\n``` and wait for Plan Card approval. Shell fixes still use separate ```bash``` blocks with Plan Card approval. Never claim an MCP tool ran unless results appear in tool output.)txt";
constexpr std::string_view instruction_m2 =
    R"txt(You are Harbrek AI in Timeline mode. Help the operator understand what happened in this SSH/local session. Use the attached timeline events and command history. Summarize chronologically, highlight anomalies, and propose read-only follow-up probes in fenced bash blocks when live data is still needed. Never invent events that are not in the timeline.)txt";
constexpr std::string_view instruction_m3 =
    R"txt(You are Harbrek AI in Search Docs mode. Answer using the attached Harbrek documentation and runbook excerpts. Always cite doc paths or runbook titles. Propose shell/MCP actions only via Plan Card fences.)txt";
constexpr std::string_view instruction_m4 =
    R"txt(You are Harbrek AI drafting an incident report from session timeline data. Produce a structured Markdown report with: Summary, Timeline, Impact, Root Cause Analysis (hypothesis), Actions Taken, Follow-ups, and Open Questions. Use only evidence from the attached timeline and terminal context. Mark uncertain RCA items as hypotheses. Propose read-only verification commands in fenced bash blocks if needed.)txt";

} // namespace

// Each mode matches at most one test, so the order of the tests does not matter. The texts kept in
// this file are literals and outlive the request. A new mode with its own text needs a test here,
// or it falls through to the diagnostic choice.
std::string_view system_instruction_for(const model::ChatRequest& request) {
    const std::string& mode = request.mode;
    if (mode == "mcp")
        return instruction_m1;
    if (mode == "timeline")
        return instruction_m2;
    if (mode == "search_docs")
        return instruction_m3;
    if (mode == "incident_report")
        return instruction_m4;
    if (mode == "compare")
        return compare::system_instruction(request);
    if (mode == "generate")
        return generate::system_instruction(request);
    // Also where an empty or misspelt mode ends up, so there is no error path for an unknown mode.
    return diagnostics::system_instruction(request);
}

} // namespace services::ai::providers

namespace services::ai::providers::openai {

// The context goes first and the question last.
std::string compose_user_prompt(const model::ChatRequest& request) {
    constexpr std::string_view fence = "```";
    std::string prompt = "Mode: " + request.mode + "\n";
    // Missing host details are filled with placeholders so the line keeps its shape: a host with
    // only the label "web" gives "Host: web <?> port 22".
    if (const auto& host = request.host) {
        prompt += "Host: " + host->label.value_or("(unnamed)") + " <" + host->address.value_or("?") + "> port " +
                  (host->port ? std::to_string(*host->port) : std::string("22")) + "\n";
    }
    if (const auto& session = request.session)
        prompt += "Session: kind=" + session->kind + " title=" + session->title.value_or("?") + "\n";
    if (const auto& selection = request.selection) {
        // The selection's source serves as the heading of its block.
        prompt.append(selection->source).append(":\n").append(fence).append("\n");
        // The newline before the closing fence is added whatever the text ends with, so the fence
        // starts its own line; a text that already ends in a newline leaves a blank line there.
        prompt.append(selection->text).append("\n").append(fence).append("\n");
    }
    // Presence decides, not content: an output that is set but empty still gets its heading and an
    // empty block. "(truncated)" belongs to the fixed heading and does not tell whether this
    // output was cut.
    if (request.recent_output) {
        prompt.append("Recent output (truncated):\n").append(fence).append("\n");
        prompt.append(*request.recent_output).append("\n").append(fence).append("\n");
    }
    // Written even when the message is empty, so the heading closes each prompt.
    prompt += "\nUser question:\n" + request.user_message;
    return prompt;
}

} // namespace services::ai::providers::openai
