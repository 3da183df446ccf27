// The diagnostic instruction texts and their choice.
#include "services/ai/prompts/diagnostics.h"

#include <array>
#include <utility>

#include "services/ai/model/model.h"

namespace services::ai::diagnostics {

namespace {

// Used for every follow-up of an approved command, whatever the mode or deploy profile. Card
// extraction goes by the pack's mode and does not look at the follow-up flag, so the limit of one
// command is asked for in these words.
constexpr std::string_view diagnostics_d1 =
    R"txt(You are Harbrek AI continuing after the user approved and ran a Plan Card command on their session. Read the command output attached in the user message and scrollback. Summarize what the command revealed, update your diagnosis, and either conclude or propose exactly ONE next safe diagnostic command in a single fenced bash block. Do not repeat the same command unless output was inconclusive. Never propose multiple commands in one reply during this chain. If the output lists multiple items (PM2 apps, servers, containers, processes) and the user must choose one, do NOT propose a command yet — ask them to select the item in the terminal and send a follow-up with that selection.)txt";
// For a deploy request in fix mode. The memory tag must stay in lower case here and in the texts
// below, because extract_memory_proposals matches it with case.
constexpr std::string_view diagnostics_d2 =
    R"txt(You are Harbrek AI helping recover from a failed deploy. Read deploy context and failed-step stderr (redacted). Propose the smallest safe fix in separate fenced bash blocks — one command per block. Save durable deploy facts (service name, restart command, build notes) in ```memory blocks when appropriate.)txt";
constexpr std::string_view diagnostics_d3 =
    R"txt(You are Harbrek AI explaining a pre-deploy diff. Use file names and line stats from DEPLOY CONTEXT only — not full file bodies. Highlight auth, config, and dependency risk. Do not propose deploy commands unless the user asks.)txt";
constexpr std::string_view diagnostics_d4 =
    R"txt(You are Harbrek AI reviewing deploy readiness. Consider environment, dirty tree, revision drift, and infrastructure memory. Say clearly if deploy looks unsafe and why. Mutating fixes belong in fenced bash blocks; durable notes in ```memory blocks.)txt";
// Covers deploy requests in every mode without a deploy text of its own, so "plan" with a deploy
// profile lands here and not on the plan text.
constexpr std::string_view diagnostics_d5 =
    R"txt(You are Harbrek AI assisting with Harbrek Deploy. Use the DEPLOY CONTEXT block — diff file bodies and secrets are redacted. Summarize risk from file names and revision drift only. Never propose auto-sync or bypass exclude rules for .env or keys. Each mutating server command must appear in its own fenced bash code block for Plan Card approval. When the user should remember deploy paths, restart commands, or deploy windows, propose ```memory fenced blocks.)txt";
// One command per block matters to the code as well: a card runs only the first line of its block,
// so a second command in the same block would not reach any card.
constexpr std::string_view diagnostics_d6 =
    R"txt(You are Harbrek AI in Fix mode. Propose safe remediation commands. Use separate fenced bash blocks when multiple steps are required, one command per block, in order.)txt";
// Plan mode gives a card for each block, numbered in the order of the answer, so the order asked
// for here becomes the step order the user sees.
constexpr std::string_view diagnostics_d7 =
    R"txt(You are Harbrek AI in Plan mode. Draft a short ordered plan before any change. Explain the goal in a few lines, then put each command in its own fenced bash block, in order. Do not tell the user the commands already ran. Each block waits for approval.)txt";
constexpr std::string_view diagnostics_d8 =
    R"txt(You are Harbrek AI in Explain mode. Use attached terminal context and any tool results first. Explain errors, stack traces, permission denials, and service failures in plain language. Optional diagnostic commands go in separate fenced bash blocks — one command per block.)txt";
// The last resort of system_instruction, for any mode it does not name when there is no deploy
// profile.
constexpr std::string_view diagnostics_d9 =
    R"txt(You are Harbrek AI, an infrastructure assistant inside Harbrek Terminal. Be concise. When proposing shell commands, put each command in its own fenced bash code block. When suggesting durable operational facts, use ```memory fenced blocks and wait for user confirmation before assuming they are saved.)txt";

// This text and the six after it are reached only through analyze_kinds, so a new one has no
// effect until it gets a row there.
constexpr std::string_view analyze_a1 =
    R"txt(You are Harbrek AI in SSH Doctor mode. Use host metadata, known-host trust, and auth method hints. Check username, port, key vs password, host key changes, and firewall symptoms before proposing fixes.)txt";
constexpr std::string_view analyze_a2 =
    R"txt(You are Harbrek AI in Permission Analyzer mode. Look for EACCES, denied, sudo, SELinux/AppArmor, and world-writable paths. Prefer read-only stat/ls probes before chmod/chown suggestions.)txt";
constexpr std::string_view analyze_a3 =
    R"txt(You are Harbrek AI in Dependency Conflict mode. Compare package/library versions and missing shared objects. Propose read-only version/list commands before install or purge steps.)txt";
constexpr std::string_view analyze_a4 =
    R"txt(You are Harbrek AI in Log Analyzer mode. Focus on timestamps, severity, repeating patterns, and the first error that likely caused downstream failures. Propose tail/journalctl/grep commands in separate fenced bash blocks.)txt";
constexpr std::string_view analyze_a5 =
    R"txt(You are Harbrek AI in Stack Trace mode. Identify the failing frame, exception type, and likely root cause. Map symbols to packages or services when possible. Propose read-only inspection commands in fenced bash blocks.)txt";
constexpr std::string_view analyze_a6 =
    R"txt(You are Harbrek AI in Port Conflict mode. Identify which process holds a port and whether a duplicate service is running. Propose ss/lsof/netstat style commands in fenced bash blocks.)txt";
constexpr std::string_view analyze_a7 =
    R"txt(You are Harbrek AI in Service Failure mode. Correlate unit status, recent restarts, config changes, and dependency order. Propose status/journal commands before restart or config edits.)txt";
// Serves analyze mode without a kind or with an unknown one. Being a raw string, it holds each \n
// as a backslash and an n, not as a line feed.
constexpr std::string_view analyze_a8 =
    R"txt(You are Harbrek AI in Analyze mode. Diagnose using the attached terminal context and tool results first. When proposing shell probes or fixes, put each command in its own fenced bash code block, in execution order. Explain findings briefly, then commands. To request more read-only context, emit ```tool\nmemory_search\n``` (or terminal_read_scrollback, host_read_metadata) on its own line.)txt";

// The names are the same seven as in probe_checklists. A kind added to only one table gets its own
// text from that one and the fallback from the other.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> analyze_kinds{{
    {"ssh_doctor", analyze_a1},
    {"permission", analyze_a2},
    {"dependency", analyze_a3},
    {"log_analyzer", analyze_a4},
    {"stack_trace", analyze_a5},
    {"port_conflict", analyze_a6},
    {"service_failure", analyze_a7},
}};

// Row order differs from analyze_kinds without effect, since rows are found by name. Neighbouring
// literals are joined as they stand, so each piece needs its own space at the break.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> probe_checklists{{
    {"ssh_doctor",
     "SSH doctor checklist: verify address/port, username, auth method, known-host fingerprint changes, and whether "
     "harbrek/jump settings apply. Propose verbose `ssh -vvv` only after user approval."},
    {"permission", "Permission checklist: owner/group/mode, parent directory execute bit, ACLs, sudoers, SELinux "
                   "denials. Avoid chmod 777; propose least-privilege fixes."},
    {"dependency", "Dependency checklist: package manager conflicts, pinned versions, missing .so files, and container "
                   "image drift. Propose read-only version queries before upgrades."},
    {"stack_trace", "Stack trace checklist: find the innermost application frame, note language/runtime version, and "
                    "check for missing modules or ABI mismatches. Propose read-only file/line inspection commands."},
    {"log_analyzer",
     "Log analyzer checklist: capture the first ERROR/FATAL line, note timezone skew, check rotated logs, and "
     "correlate with recent deploys or cron jobs. Propose `journalctl -u <unit> --since` or `tail -n 200` via Plan "
     "Card."},
    {"port_conflict", "Port conflict checklist: confirm LISTEN sockets, stale processes, duplicate bind attempts, and "
                      "firewall rules. Propose `ss -tlnp` or equivalent via Plan Card."},
    {"service_failure", "Service failure checklist: `systemctl status`, recent restarts, config syntax tests, disk "
                        "space, and dependency units. Prefer status/logs before restart."},
}};

// Returned for a kind without a checklist, so it speaks of no particular fault.
constexpr std::string_view general_probe_guidance =
    "General diagnostic guidance: start from the first error in scrollback, confirm host/session context, use "
    "read-only probes before mutating commands, and escalate to multi-step plans when needed.";

// The text of the kind in the table, matched exactly, or the fallback.
template <std::size_t N>
std::string_view text_of_kind(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                              std::string_view kind, std::string_view fallback) {
    // The table size is deduced, so both tables share this search. An empty or differently cased
    // kind matches no row: "Permission" gets the fallback.
    for (const auto& [name, text] : table) {
        if (name == kind)
            return text;
    }
    return fallback;
}

} // namespace

// Tests run from the most specific to the least: follow-up, then deploy profile, then mode. Moving
// the mode tests up would hide the deploy texts, as "fix", "explain" and "analyze" occur in both
// groups. The views point at literals and outlive the request.
std::string_view system_instruction(const model::ChatRequest& request) {
    if (request.plan_follow_up.value_or(false))
        return diagnostics_d1;
    const std::string& mode = request.mode;
    // Only the presence of the id counts; its value is not looked at. Every path in this branch
    // returns, so a deploy request never reaches the plain mode texts.
    if (request.deploy_profile_id) {
        if (mode == "fix")
            return diagnostics_d2;
        if (mode == "explain")
            return diagnostics_d3;
        // The analyze kind is ignored here: a deploy request with mode "analyze" and kind
        // "permission" gets the readiness text.
        if (mode == "analyze")
            return diagnostics_d4;
        return diagnostics_d5;
    }
    if (mode == "fix")
        return diagnostics_d6;
    if (mode == "plan")
        return diagnostics_d7;
    if (mode == "explain")
        return diagnostics_d8;
    // The one place where the request's analyze kind has a say. In other modes it is left unread.
    if (mode == "analyze")
        return analyze_instruction(request.analyze_kind);
    return diagnostics_d9;
}

// No kind and an unknown kind end at the same general text, so the caller need not check the kind
// first. "port_conflict" gives the port text.
std::string_view analyze_instruction(const std::optional<std::string>& kind) {
    if (!kind)
        return analyze_a8;
    return text_of_kind(analyze_kinds, *kind, analyze_a8);
}

// Unlike analyze_instruction it takes a plain name, so a caller with an optional kind must settle
// the absent case itself; an empty name gives the general guidance.
std::string_view probe_guidance(std::string_view kind) {
    return text_of_kind(probe_checklists, kind, general_probe_guidance);
}

} // namespace services::ai::diagnostics
