// The coding agent of one supervised run: its private folder, its command line and environment,
// the prompt it reads, the output lines turned into events and a bounded redacted copy, and the
// run's end record.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "events/events.h"
#include "runtime/task.h"
#include "services/ai/agents/agent_handoff.h"

namespace storage {
class Pool;
}

namespace services::ai::agent_run {

class AgentRunControl;

// What the run row and the events call the run's policy.
inline constexpr std::string_view analysis_only_policy = "analysis-only";
// The target kind of the run row and of every audit entry of a run.
inline constexpr std::string_view local_agent_target = "local_agent";
// The time limit as the caller is told it, and as the message names it.
inline constexpr std::uint32_t time_limit_seconds = 300;
inline constexpr std::string_view time_limit_minutes_text = "5";
// One output piece is cut to this many characters; the kept copy holds at most the second figure.
inline constexpr std::size_t piece_max_chars = 16'000;
inline constexpr std::size_t kept_output_max_chars = 64'000;

// How long an agent may run once started; tests shorten it.
struct AgentRunLimits {
    std::chrono::milliseconds time_limit{std::chrono::seconds(time_limit_seconds)};
};

// A prepared agent command, not started: the program (the handoff's executable) and its
// arguments, the whole environment ("NAME=value") and the working folder.
struct AgentCommand {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    std::filesystem::path working_directory;
};

// Creates the run's private folder "harbrek-agent-run-" + the run id's ASCII letters, digits and
// "-" (at most 96 of them) in the temporary directory (TMPDIR, else /tmp), mode 0700. VALIDATION
// "Run identifier is invalid." when no character is kept; CONFLICT "The isolated agent workspace
// already exists." when the path exists (left alone); SETUP "Could not create isolated agent
// workspace: " + the system's error when it cannot be made private.
Result<std::filesystem::path> isolated_workspace(std::string_view run_id);

// The handoff's program with its runtime's analysis-only arguments, in the folder, with a cleared
// environment holding only the copied variables, TERM=dumb and NO_COLOR=1. VALIDATION "The
// selected local agent has no supervised-run adapter." for a runtime other than "codex",
// "claude" and "cursor_agent".
Result<AgentCommand> adapter_command(const agent_handoff::ApprovedAgentHandoff& handoff,
                                     const std::filesystem::path& workspace);

// What the agent reads on its standard input: the analysis-only instructions, the task and the
// approved context.
std::string agent_prompt(const agent_handoff::ApprovedAgentHandoff& handoff);

// The assistant text an output line of the runtime carries (its JSON stream format), or none.
// Never throws: it runs on the agent's reader thread.
std::optional<std::string> extract_agent_text(std::string_view runtime_id, std::string_view line);

// The text itself when it has at most `max_chars` characters, else its first `max_chars`.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// Runs the agent of a registered run to its end and writes the end: the final run event, the run
// row's status, the "agent_run_finish" audit entry and the final "ai:agent-run" status event; the
// folder is removed. Gives an error only when the agent could not be prepared or started, after
// recording that failure itself (run event, run row "failed", status event).
runtime::Task<Result<void>> execute_inner(events::Emitter events, std::shared_ptr<storage::Pool> pool,
                                          std::string run_id, agent_handoff::ApprovedAgentHandoff handoff,
                                          std::shared_ptr<AgentRunControl> control, AgentRunLimits limits);

} // namespace services::ai::agent_run
