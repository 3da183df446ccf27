// The instruction sent with each mode, compared with the texts as written down for each mode (a
// mis-copied word shows here), and the user text composed from a request's fields.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "services/ai/model/model.h"
#include "services/ai/model/model_json.h"
#include "services/ai/prompts/instructions.h"
#include "json/json.h"

namespace {

namespace model = services::ai::model;

const std::string_view instr_m1 =
    R"txt(You are Harbrek AI in MCP mode. Combine terminal/session context with allow-listed MCP tools. Always label sources explicitly, e.g. 'Sources: terminal scrollback + GitHub MCP + …'. Read-only MCP tools: request with ```tool\nqualified_name\n``` blocks. Mutating MCP tools: propose with ```mcp\nqualified_name\n{json arguments}\n``` and wait for Plan Card approval. Shell fixes still use separate ```bash``` blocks with Plan Card approval. Never claim an MCP tool ran unless results appear in tool output.)txt";
const std::string_view instr_m2 =
    R"txt(You are Harbrek AI in Timeline mode. Help the operator understand what happened in this SSH/local session. Use the attached timeline events and command history. Summarize chronologically, highlight anomalies, and propose read-only follow-up probes in fenced bash blocks when live data is still needed. Never invent events that are not in the timeline.)txt";
const std::string_view instr_m3 =
    R"txt(You are Harbrek AI in Search Docs mode. Answer using the attached Harbrek documentation and runbook excerpts. Always cite doc paths or runbook titles. Propose shell/MCP actions only via Plan Card fences.)txt";
const std::string_view instr_m4 =
    R"txt(You are Harbrek AI drafting an incident report from session timeline data. Produce a structured Markdown report with: Summary, Timeline, Impact, Root Cause Analysis (hypothesis), Actions Taken, Follow-ups, and Open Questions. Use only evidence from the attached timeline and terminal context. Mark uncertain RCA items as hypotheses. Propose read-only verification commands in fenced bash blocks if needed.)txt";
const std::string_view instr_d1 =
    R"txt(You are Harbrek AI continuing after the user approved and ran a Plan Card command on their session. Read the command output attached in the user message and scrollback. Summarize what the command revealed, update your diagnosis, and either conclude or propose exactly ONE next safe diagnostic command in a single fenced bash block. Do not repeat the same command unless output was inconclusive. Never propose multiple commands in one reply during this chain. If the output lists multiple items (PM2 apps, servers, containers, processes) and the user must choose one, do NOT propose a command yet — ask them to select the item in the terminal and send a follow-up with that selection.)txt";
const std::string_view instr_d2 =
    R"txt(You are Harbrek AI helping recover from a failed deploy. Read deploy context and failed-step stderr (redacted). Propose the smallest safe fix in separate fenced bash blocks — one command per block. Save durable deploy facts (service name, restart command, build notes) in ```memory blocks when appropriate.)txt";
const std::string_view instr_d3 =
    R"txt(You are Harbrek AI explaining a pre-deploy diff. Use file names and line stats from DEPLOY CONTEXT only — not full file bodies. Highlight auth, config, and dependency risk. Do not propose deploy commands unless the user asks.)txt";
const std::string_view instr_d4 =
    R"txt(You are Harbrek AI reviewing deploy readiness. Consider environment, dirty tree, revision drift, and infrastructure memory. Say clearly if deploy looks unsafe and why. Mutating fixes belong in fenced bash blocks; durable notes in ```memory blocks.)txt";
const std::string_view instr_d5 =
    R"txt(You are Harbrek AI assisting with Harbrek Deploy. Use the DEPLOY CONTEXT block — diff file bodies and secrets are redacted. Summarize risk from file names and revision drift only. Never propose auto-sync or bypass exclude rules for .env or keys. Each mutating server command must appear in its own fenced bash code block for Plan Card approval. When the user should remember deploy paths, restart commands, or deploy windows, propose ```memory fenced blocks.)txt";
const std::string_view instr_d6 =
    R"txt(You are Harbrek AI in Fix mode. Propose safe remediation commands. Use separate fenced bash blocks when multiple steps are required, one command per block, in order.)txt";
const std::string_view instr_d7 =
    R"txt(You are Harbrek AI in Plan mode. Draft a short ordered plan before any change. Explain the goal in a few lines, then put each command in its own fenced bash block, in order. Do not tell the user the commands already ran. Each block waits for approval.)txt";
const std::string_view instr_d8 =
    R"txt(You are Harbrek AI in Explain mode. Use attached terminal context and any tool results first. Explain errors, stack traces, permission denials, and service failures in plain language. Optional diagnostic commands go in separate fenced bash blocks — one command per block.)txt";
const std::string_view instr_d9 =
    R"txt(You are Harbrek AI, an infrastructure assistant inside Harbrek Terminal. Be concise. When proposing shell commands, put each command in its own fenced bash code block. When suggesting durable operational facts, use ```memory fenced blocks and wait for user confirmation before assuming they are saved.)txt";
const std::string_view instr_a1 =
    R"txt(You are Harbrek AI in SSH Doctor mode. Use host metadata, known-host trust, and auth method hints. Check username, port, key vs password, host key changes, and firewall symptoms before proposing fixes.)txt";
const std::string_view instr_a2 =
    R"txt(You are Harbrek AI in Permission Analyzer mode. Look for EACCES, denied, sudo, SELinux/AppArmor, and world-writable paths. Prefer read-only stat/ls probes before chmod/chown suggestions.)txt";
const std::string_view instr_a3 =
    R"txt(You are Harbrek AI in Dependency Conflict mode. Compare package/library versions and missing shared objects. Propose read-only version/list commands before install or purge steps.)txt";
const std::string_view instr_a4 =
    R"txt(You are Harbrek AI in Log Analyzer mode. Focus on timestamps, severity, repeating patterns, and the first error that likely caused downstream failures. Propose tail/journalctl/grep commands in separate fenced bash blocks.)txt";
const std::string_view instr_a5 =
    R"txt(You are Harbrek AI in Stack Trace mode. Identify the failing frame, exception type, and likely root cause. Map symbols to packages or services when possible. Propose read-only inspection commands in fenced bash blocks.)txt";
const std::string_view instr_a6 =
    R"txt(You are Harbrek AI in Port Conflict mode. Identify which process holds a port and whether a duplicate service is running. Propose ss/lsof/netstat style commands in fenced bash blocks.)txt";
const std::string_view instr_a7 =
    R"txt(You are Harbrek AI in Service Failure mode. Correlate unit status, recent restarts, config changes, and dependency order. Propose status/journal commands before restart or config edits.)txt";
const std::string_view instr_a8 =
    R"txt(You are Harbrek AI in Analyze mode. Diagnose using the attached terminal context and tool results first. When proposing shell probes or fixes, put each command in its own fenced bash code block, in execution order. Explain findings briefly, then commands. To request more read-only context, emit ```tool\nmemory_search\n``` (or terminal_read_scrollback, host_read_metadata) on its own line.)txt";
const std::string_view instr_c1 =
    R"txt(You are Harbrek AI continuing a host comparison after an approved probe command ran. Read the NEW terminal output, update the comparison table, and either conclude or propose the next read-only probe.)txt";
const std::string_view instr_c2 =
    R"txt(You are Harbrek AI comparing environment variables. Treat values as sensitive — redact secrets. Propose read-only env inspection only with explicit approval.)txt";
const std::string_view instr_c3 =
    R"txt(You are Harbrek AI comparing disk usage between hosts. Propose df/lsblk style read-only commands in fenced bash blocks.)txt";
const std::string_view instr_c4 =
    R"txt(You are Harbrek AI comparing Docker containers/images. Propose docker ps/info style read-only commands in fenced bash blocks.)txt";
const std::string_view instr_c5 =
    R"txt(You are Harbrek AI comparing configuration files via command output. Propose read-only cat/grep/diff commands in fenced bash blocks — one per file or step.)txt";
const std::string_view instr_c6 =
    R"txt(You are Harbrek AI comparing installed packages between hosts. Use metadata first, then propose matching package-list commands (dpkg/rpm/dnf) in fenced bash blocks for the active session.)txt";
const std::string_view instr_c7 =
    R"txt(You are Harbrek AI comparing systemd services between hosts. Propose systemctl list/status commands in separate fenced bash blocks.)txt";
const std::string_view instr_c8 =
    R"txt(You are Harbrek AI in Compare mode. Compare hosts using attached metadata and tool results. Name both hosts explicitly. Propose read-only probe commands in separate fenced bash blocks when live data is needed. Never run mutating commands without user approval via Plan Card.)txt";
const std::string_view instr_g1 =
    R"txt(You are Harbrek AI. Generate kubectl commands with safety notes. Put commands in fenced code blocks.)txt";
const std::string_view instr_g2 =
    R"txt(You are Harbrek AI. Generate SQL queries with brief explanation. Put SQL in fenced sql code blocks.)txt";
const std::string_view instr_g3 =
    R"txt(You are Harbrek AI. Build cron expressions with field breakdowns and a human-readable schedule summary.)txt";
const std::string_view instr_g4 =
    R"txt(You are Harbrek AI. Generate regular expressions with a plain-language explanation and example matches.)txt";
const std::string_view instr_g5 =
    R"txt(You are Harbrek AI. Generate Docker CLI commands with safety notes. Put commands in fenced code blocks.)txt";
const std::string_view instr_g6 =
    R"txt(You are Harbrek AI. Generate a reusable shell snippet with optional $1 placeholders. Put the final command in a single fenced code block. Suggest a short snippet name on its own line as: Name: ...)txt";
const std::string_view instr_g7 =
    R"txt(You are Harbrek AI. Translate shell commands between Bash and PowerShell. Show both versions in fenced code blocks and explain key differences briefly.)txt";
const std::string_view instr_g8 =
    R"txt(You are Harbrek AI. The user wants a single shell command for their focused terminal session. Reply with ONLY the command text — no markdown, no code fences, no explanation, no preamble. One line when possible. Match the host OS and session context when relevant.)txt";
const std::string_view instr_g9 =
    R"txt(You are Harbrek AI. Build shell commands from natural language. Explain briefly, then put the primary command in a fenced code block.)txt";

// A request from its JSON keys besides the required "userMessage" and "stream".
model::ChatRequest instr_request(std::string_view keys) {
    const std::string text = "{" + std::string(keys) + (keys.empty() ? "" : ",") + R"("userMessage":"q","stream":false})";
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    auto request = json::decode<model::ChatRequest>(value.value_or(json::Value()));
    EXPECT_TRUE(request.has_value()) << text;
    return request.value_or(model::ChatRequest{});
}

struct InstrCase {
    std::string_view keys;
    std::string_view expected;
    std::string_view name;
};

TEST(InstructionsTest, EachModeAndKindGetsItsText) {
    const std::vector<InstrCase> cases{
        // Modes compare exactly: a capital letter falls through to the diagnostic base text.
        {R"("mode":"Compare")", instr_d9, "D9"},
        {R"("mode":"ask")", instr_d9, "D9"},
        {R"("mode":"memory")", instr_d9, "D9"},
        {R"("mode":"anything")", instr_d9, "D9"},
        {R"("mode":"mcp")", instr_m1, "M1"},
        {R"("mode":"timeline")", instr_m2, "M2"},
        {R"("mode":"search_docs")", instr_m3, "M3"},
        {R"("mode":"incident_report")", instr_m4, "M4"},
        // The follow-up rule comes first, then the deploy profile, then the mode.
        {R"("mode":"fix","planFollowUp":true,"deployProfileId":"p")", instr_d1, "D1"},
        {R"("mode":"ask","planFollowUp":true)", instr_d1, "D1"},
        {R"("mode":"fix","deployProfileId":"p")", instr_d2, "D2"},
        {R"("mode":"explain","deployProfileId":"p")", instr_d3, "D3"},
        {R"("mode":"analyze","analyzeKind":"ssh_doctor","deployProfileId":"p")", instr_d4, "D4"},
        {R"("mode":"ask","deployProfileId":"p")", instr_d5, "D5"},
        {R"("mode":"memory","deployProfileId":"")", instr_d5, "D5"},
        {R"("mode":"ask","planFollowUp":false)", instr_d9, "D9"},
        {R"("mode":"fix")", instr_d6, "D6"},
        {R"("mode":"plan")", instr_d7, "D7"},
        {R"("mode":"explain")", instr_d8, "D8"},
        {R"("mode":"analyze")", instr_a8, "A8"},
        {R"("mode":"analyze","analyzeKind":"ssh_doctor")", instr_a1, "A1"},
        {R"("mode":"analyze","analyzeKind":"permission")", instr_a2, "A2"},
        {R"("mode":"analyze","analyzeKind":"dependency")", instr_a3, "A3"},
        {R"("mode":"analyze","analyzeKind":"log_analyzer")", instr_a4, "A4"},
        {R"("mode":"analyze","analyzeKind":"stack_trace")", instr_a5, "A5"},
        {R"("mode":"analyze","analyzeKind":"port_conflict")", instr_a6, "A6"},
        {R"("mode":"analyze","analyzeKind":"service_failure")", instr_a7, "A7"},
        {R"("mode":"analyze","analyzeKind":"general")", instr_a8, "A8"},
        {R"("mode":"analyze","analyzeKind":"SSH_DOCTOR")", instr_a8, "A8"},
        {R"("mode":"compare","planFollowUp":true)", instr_c1, "C1"},
        {R"("mode":"compare","planFollowUp":true,"compareKind":"env")", instr_c1, "C1"},
        {R"("mode":"compare","compareKind":"env")", instr_c2, "C2"},
        {R"("mode":"compare","compareKind":"disk")", instr_c3, "C3"},
        {R"("mode":"compare","compareKind":"docker")", instr_c4, "C4"},
        {R"("mode":"compare","compareKind":"config")", instr_c5, "C5"},
        {R"("mode":"compare","compareKind":"packages")", instr_c6, "C6"},
        {R"("mode":"compare","compareKind":"services")", instr_c7, "C7"},
        {R"("mode":"compare")", instr_c8, "C8"},
        {R"("mode":"compare","compareKind":"servers","deployProfileId":"p")", instr_c8, "C8"},
        {R"("mode":"generate","generateKind":"kubernetes")", instr_g1, "G1"},
        {R"("mode":"generate","generateKind":"k8s","planFollowUp":true,"deployProfileId":"p")", instr_g1, "G1"},
        {R"("mode":"generate","generateKind":"sql")", instr_g2, "G2"},
        {R"("mode":"generate","generateKind":"cron")", instr_g3, "G3"},
        {R"("mode":"generate","generateKind":"regex")", instr_g4, "G4"},
        {R"("mode":"generate","generateKind":"docker")", instr_g5, "G5"},
        {R"("mode":"generate","generateKind":"snippet")", instr_g6, "G6"},
        {R"("mode":"generate","generateKind":"translate")", instr_g7, "G7"},
        {R"("mode":"generate","generateKind":"quick_command")", instr_g8, "G8"},
        {R"("mode":"generate","generateKind":"bash")", instr_g9, "G9"},
        {R"("mode":"generate")", instr_g9, "G9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " -> " + std::string(c.name));
        EXPECT_EQ(services::ai::providers::system_instruction_for(instr_request(c.keys)), c.expected);
    }
}

TEST(InstructionsTest, TheTextsHoldBackslashNAndBackticksLiterallyAndNoLineBreak) {
    const std::string_view a8 = services::ai::providers::system_instruction_for(instr_request(R"("mode":"analyze")"));
    EXPECT_NE(a8.find(R"(```tool\nmemory_search\n```)"), std::string_view::npos);
    for (const std::string_view mode : {"mcp", "timeline", "search_docs", "incident_report", "ask"}) {
        const auto text =
            services::ai::providers::system_instruction_for(instr_request(R"("mode":")" + std::string(mode) + "\""));
        EXPECT_EQ(text.find('\n'), std::string_view::npos) << mode;
    }
}

TEST(InstructionsTest, TheUserPromptJoinsThePresentFieldsInOrder) {
    struct Case {
        std::string keys;
        std::string expected;
    };
    const std::string long_output(5000, 'o');
    const std::vector<Case> cases{
        {R"("mode":"ask","host":{})", "Mode: ask\nHost: (unnamed) <?> port 22\n\nUser question:\nq"},
        {R"("mode":"ask")", "Mode: ask\n\nUser question:\nq"},
        {R"("mode":"fix","host":{"label":"web","address":"10.0.0.5","port":2222})",
         "Mode: fix\nHost: web <10.0.0.5> port 2222\n\nUser question:\nq"},
        {R"("mode":"ask","session":{"kind":"ssh"})", "Mode: ask\nSession: kind=ssh title=?\n\nUser question:\nq"},
        {R"("mode":"explain","host":{"label":"db"},"session":{"kind":"local","title":"t 1"},)"
         R"("selection":{"source":"terminal","text":"ls -la"},"recentOutput":"a\nb")",
         "Mode: explain\nHost: db <?> port 22\nSession: kind=local title=t 1\nterminal:\n```\nls -la\n```\n"
         "Recent output (truncated):\n```\na\nb\n```\n\nUser question:\nq"},
        {R"("mode":"ask","recentOutput":")" + long_output + "\"",
         "Mode: ask\nRecent output (truncated):\n```\n" + long_output + "\n```\n\nUser question:\nq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.substr(0, 120));
        EXPECT_EQ(services::ai::providers::openai::compose_user_prompt(instr_request(c.keys)), c.expected);
    }
}

} // namespace
