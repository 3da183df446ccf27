// The agent process of a supervised run: folder, command line, prompt, output capture, the race of
// its exit against the stop and the time limit, and the run's end record.
#include "services/ai/agents/agent_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <span>
#include <utility>
#include <variant>

#include "error/os_error.h"
#include "json/json.h"
#include "json/utf8.h"
#include "process/child.h"
#include "runtime/runtime.h"
#include "services/ai/agents/agent_run.h"
#include "services/ai/safety/redact.h"
#include "services/ai/store/store.h"
#include "services/ai/store/store_audit.h"
#include "storage/models/common.h"

namespace services::ai::agent_run {

namespace {

constexpr std::string_view workspace_prefix = "harbrek-agent-run-";
// Kept characters of the run id in the folder name: well below any file-name limit.
constexpr std::size_t folder_id_max_chars = 96;
// How long the output is still read once the agent's group was killed: a process that left the
// group may hold the pipes for good, and the run must still end.
constexpr std::chrono::seconds output_drain{2};

// Copied from this process's environment into the agent's when set, in this order; nothing else
// of it reaches the agent.
constexpr std::string_view copied_variables[] = {
    "HOME",     "USERPROFILE",     "PATH",          "USER",           "LOGNAME",       "LANG",         "LC_ALL",
    "LC_CTYPE", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "SSL_CERT_FILE", "SSL_CERT_DIR",
};

// Each runtime's arguments for a read-only, non-interactive run that reads its prompt from
// standard input and writes JSON lines.
constexpr std::string_view codex_arguments[] = {
    "exec", "--json", "--sandbox", "read-only", "--ephemeral", "--ignore-user-config", "--ignore-rules",
    "--skip-git-repo-check", "--color", "never", "-",
};
constexpr std::string_view claude_arguments[] = {
    "-p", "--output-format", "stream-json", "--include-partial-messages", "--input-format", "text",
    "--permission-mode", "plan", "--permission-prompts", "none", "--restricted", "--tools", "",
    "--strict-mcp-config", "--disable-slash-commands", "--no-session-persistence", "--safe-mode",
};
constexpr std::string_view cursor_agent_arguments[] = {
    "-p", "--output-format", "stream-json", "--stream-partial-output", "--mode", "ask", "--sandbox", "enabled",
};

struct Adapter {
    std::string_view runtime_id;
    std::span<const std::string_view> arguments;
};
constexpr Adapter adapters[] = {
    {"codex", codex_arguments},
    {"claude", claude_arguments},
    {"cursor_agent", cursor_agent_arguments},
};

constexpr std::string_view prompt_preamble =
    "You are running inside Harbrek Terminal's supervised analysis-only mode.\n"
    "Do not edit files, create files, run shell commands, or request additional credentials.\n"
    "Analyze only the explicitly approved redacted context and return a concise recommendation.\n"
    "If the task explicitly asks for a file change and the approved context is sufficient, you may\n"
    "propose (but never apply) one standard unified Git patch in a fenced ```diff block.\n"
    "The patch must use relative `a/` and `b/` paths, contain no binary or symlink changes,\n"
    "and must not include credentials. Do not invent file contents that were not provided.\n";

bool is_folder_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::filesystem::path temporary_directory() {
    const char* temporary = std::getenv("TMPDIR");
    return temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
}

AppError workspace_failure(int error_number) {
    return AppError::setup("Could not create isolated agent workspace: " + error::os_error_text(error_number));
}

void remove_workspace(const std::filesystem::path& workspace) {
    std::error_code ignored;
    std::filesystem::remove_all(workspace, ignored);
}

// The member's string, or nullptr when the value is no object, lacks it or holds something else.
const std::string* string_member(const json::Value& value, std::string_view key) {
    if (!value.is_object())
        return nullptr;
    auto found = value.find(key);
    if (found == value.end() || !found->is_string())
        return nullptr;
    return &found->get_ref<const std::string&>();
}

const json::Value* member(const json::Value& value, std::string_view key) {
    if (!value.is_object())
        return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

bool member_equals(const json::Value& value, std::string_view key, std::string_view expected) {
    const std::string* text = string_member(value, key);
    return text != nullptr && *text == expected;
}

// The assistant text of one parsed line of the runtime's stream.
std::optional<std::string> text_of(std::string_view runtime_id, const json::Value& line) {
    if (runtime_id == "codex") {
        if (!member_equals(line, "type", "item.completed"))
            return std::nullopt;
        const json::Value* item = member(line, "item");
        if (item == nullptr || !member_equals(*item, "type", "agent_message"))
            return std::nullopt;
        const std::string* text = string_member(*item, "text");
        return text ? std::optional<std::string>(*text) : std::nullopt;
    }
    if (runtime_id == "claude") {
        if (!member_equals(line, "type", "stream_event"))
            return std::nullopt;
        const json::Value* event = member(line, "event");
        const json::Value* delta = event ? member(*event, "delta") : nullptr;
        const std::string* text = delta ? string_member(*delta, "text") : nullptr;
        return text ? std::optional<std::string>(*text) : std::nullopt;
    }
    if (runtime_id == "cursor_agent") {
        if (!member_equals(line, "type", "assistant") || !member(line, "timestamp_ms") || member(line, "model_call_id"))
            return std::nullopt;
        std::string joined;
        const json::Value* message = member(line, "message");
        const json::Value* content = message ? member(*message, "content") : nullptr;
        if (content == nullptr || !content->is_array())
            return joined;
        for (const json::Value& element : *content)
            if (const std::string* text = string_member(element, "text"))
                joined += *text;
        return joined;
    }
    return std::nullopt;
}

// One run's output as its readers deliver it: each line made into a piece, redacted, sent as an
// event and kept up to the limit. Called on the agent's reader thread; close() on the run's task.
class OutputCapture {
public:
    OutputCapture(events::Emitter events, std::string run_id, std::string runtime_id)
        : m_events(std::move(events)), m_run_id(std::move(run_id)), m_runtime_id(std::move(runtime_id)) {}

    void on_line(std::string_view stream, std::string_view raw) {
        if (raw.ends_with('\r'))
            raw.remove_suffix(1);
        // Most lines are valid UTF-8 and are taken as they are; the lossy decoding copies byte by byte.
        std::string line = json::is_valid_utf8(raw) ? std::string(raw) : json::to_utf8_lossy(raw);
        std::string piece;
        if (stream == "stdout") {
            // A JSON line without assistant text is the runtime's bookkeeping; anything else is
            // shown as the agent wrote it.
            auto parsed = json::parse(line);
            if (parsed) {
                auto text = text_of(m_runtime_id, *parsed);
                if (!text)
                    return;
                piece = std::move(*text);
            } else {
                piece = std::move(line) + "\n";
            }
        } else {
            piece = std::move(line) + "\n";
        }
        piece = truncate_chars(piece, piece_max_chars);
        if (storage::models::trim(piece).empty())
            return;
        const std::string redacted = redact::redact(piece).text;

        // Emitting never waits for the page, so the order of pieces and the closing status event
        // is kept under the lock.
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        if (m_kept_chars < kept_output_max_chars) {
            const std::string_view kept = json::first_characters(redacted, kept_output_max_chars - m_kept_chars);
            m_kept.append(kept);
            m_kept_chars += json::character_count(kept);
        }
        m_events.emit<events::AiAgentRun>({.run_id = m_run_id,
                                           .kind = "output",
                                           .status = std::nullopt,
                                           .stream = stream,
                                           .text = redacted,
                                           .exit_code = std::nullopt});
    }

    // The kept text; later lines are dropped.
    std::string close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        return std::move(m_kept);
    }

private:
    const events::Emitter m_events;
    const std::string m_run_id;
    const std::string m_runtime_id;
    std::mutex m_mutex;
    std::string m_kept;
    std::size_t m_kept_chars = 0;
    bool m_closed = false;
};

// How the run ended.
struct Outcome {
    std::string status;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> error;
};

// The agent's exit, the user's stop or the time limit, whichever comes first; the other two are
// abandoned.
runtime::Task<Outcome> await_outcome(process::Child& child, AgentRunControl& control, std::chrono::milliseconds limit,
                                     const std::string& runtime_label) {
    using namespace asio::experimental::awaitable_operators;
    auto exited = child.exit_async();
    auto stopped = control.cancelled();
    auto timer = runtime::sleep_for(limit);
    const auto woke = co_await (std::move(exited) || std::move(stopped) || std::move(timer));
    if (woke.index() == 1)
        co_return Outcome{.status = "cancelled", .exit_code = std::nullopt, .error = "Stopped by the user."};
    if (woke.index() == 2)
        co_return Outcome{.status = "failed",
                          .exit_code = std::nullopt,
                          .error = "Agent run exceeded the " + std::string(time_limit_minutes_text) + " minute limit."};
    const std::optional<process::ExitStatus>& status = std::get<0>(woke);
    if (!status)
        co_return Outcome{.status = "failed",
                          .exit_code = std::nullopt,
                          .error = "Could not monitor " + runtime_label + ": " + error::os_error_text(ECANCELED)};
    if (status->success())
        co_return Outcome{.status = "completed", .exit_code = 0, .error = std::nullopt};
    const std::string code = status->code ? std::to_string(*status->code) : "unknown";
    co_return Outcome{.status = "failed",
                      .exit_code = status->code,
                      .error = runtime_label + " exited with status " + code + "."};
}

// A start failure recorded: its run event, the run row "failed" and the status event.
runtime::Task<void> finish_failed(const events::Emitter& events, std::shared_ptr<storage::Pool> pool,
                                  std::string run_id, std::string kind, std::string error) {
    json::Value payload = json::Value::object();
    payload["status"] = "failed";
    payload["error"] = error;
    auto appended = co_await store::append_run_event(pool, run_id, std::move(kind), std::move(payload));
    (void)appended;
    auto finished = co_await store::finish_run(pool, run_id, "failed", error);
    (void)finished;
    emit_status(events, run_id, "failed", std::nullopt, error);
}

} // namespace

Result<std::filesystem::path> isolated_workspace(std::string_view run_id) {
    std::string kept;
    for (const char c : run_id) {
        if (kept.size() == folder_id_max_chars)
            break;
        if (is_folder_character(c))
            kept.push_back(c);
    }
    if (kept.empty())
        return std::unexpected(AppError::validation("Run identifier is invalid."));
    std::filesystem::path workspace = temporary_directory() / (std::string(workspace_prefix) + kept);
    std::error_code ignored;
    if (std::filesystem::exists(workspace, ignored))
        return std::unexpected(AppError::conflict("The isolated agent workspace already exists."));
    if (::mkdir(workspace.c_str(), 0700) != 0)
        return std::unexpected(workspace_failure(errno));
    // The mode given to mkdir is narrowed by the umask; the folder must not be readable by others.
    if (::chmod(workspace.c_str(), 0700) != 0) {
        const int error_number = errno;
        remove_workspace(workspace);
        return std::unexpected(workspace_failure(error_number));
    }
    return workspace;
}

Result<AgentCommand> adapter_command(const agent_handoff::ApprovedAgentHandoff& handoff,
                                     const std::filesystem::path& workspace) {
    const Adapter* adapter = nullptr;
    for (const Adapter& candidate : adapters)
        if (candidate.runtime_id == handoff.runtime_id)
            adapter = &candidate;
    if (adapter == nullptr)
        return std::unexpected(AppError::validation("The selected local agent has no supervised-run adapter."));

    AgentCommand command{.argv = {handoff.executable_path}, .environment = {}, .working_directory = workspace};
    for (const std::string_view argument : adapter->arguments)
        command.argv.emplace_back(argument);
    for (const std::string_view name : copied_variables)
        if (const char* value = std::getenv(std::string(name).c_str()))
            command.environment.push_back(std::string(name) + "=" + value);
    command.environment.emplace_back("TERM=dumb");
    command.environment.emplace_back("NO_COLOR=1");
    return command;
}

std::string agent_prompt(const agent_handoff::ApprovedAgentHandoff& handoff) {
    std::string prompt(prompt_preamble);
    prompt += "\n[TASK]\n";
    prompt += handoff.task;
    prompt += "\n\n[APPROVED REDACTED CONTEXT]\n";
    prompt += handoff.approved_context;
    prompt += "\n";
    return prompt;
}

std::optional<std::string> extract_agent_text(std::string_view runtime_id, std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed)
        return std::nullopt;
    return text_of(runtime_id, *parsed);
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
    return std::string(json::first_characters(text, max_chars));
}

runtime::Task<Result<void>> execute_inner(events::Emitter events, std::shared_ptr<storage::Pool> pool,
                                          std::string run_id, agent_handoff::ApprovedAgentHandoff handoff,
                                          std::shared_ptr<AgentRunControl> control, AgentRunLimits limits) {
    auto workspace = isolated_workspace(run_id);
    if (!workspace) {
        co_await finish_failed(events, pool, run_id, "agent_workspace_failed", workspace.error().message);
        co_return std::unexpected(std::move(workspace).error());
    }
    auto command = adapter_command(handoff, *workspace);
    if (!command) {
        co_await finish_failed(events, pool, run_id, "agent_adapter_failed", command.error().message);
        remove_workspace(*workspace);
        co_return std::unexpected(std::move(command).error());
    }

    // The prompt is a memory file the agent reads at its own pace: one that never reads it holds
    // nothing up. The output waits until the "running" event has gone out.
    auto capture = std::make_shared<OutputCapture>(events, run_id, handoff.runtime_id);
    process::Options options{.argv = std::move(command->argv),
                             .environment = std::move(command->environment),
                             .working_directory = std::move(command->working_directory),
                             .input = process::Input::Text,
                             .input_text = agent_prompt(handoff),
                             .reading = process::Reading::Paused,
                             .reader_name = "agent-run"};
    options.output.on_line = [capture](std::string_view line) { capture->on_line("stdout", line); };
    options.error.on_line = [capture](std::string_view line) { capture->on_line("stderr", line); };
    auto spawned = process::Child::spawn(std::move(options));
    if (!spawned) {
        const std::string message = "Could not start " + handoff.runtime_label + ": " +
                                    process::Child::start_failure_reason(spawned.error(), handoff.executable_path);
        co_await finish_failed(events, pool, run_id, "agent_process_start_failed", message);
        remove_workspace(*workspace);
        co_return std::unexpected(AppError::setup(message));
    }
    // Destroying the child before its exit was seen kills its group: a run abandoned half way
    // leaves nothing behind.
    process::Child child = std::move(*spawned);

    json::Value started = json::Value::object();
    started["runtimeId"] = handoff.runtime_id;
    started["policy"] = std::string(analysis_only_policy);
    started["timeoutSeconds"] = time_limit_seconds;
    started["processId"] = child.pid();
    auto appended = co_await store::append_run_event(pool, run_id, "agent_process_started", std::move(started));
    (void)appended;
    emit_status(events, run_id, "running", std::nullopt, std::nullopt);
    child.resume_output();

    const Outcome outcome = co_await await_outcome(child, *control, limits.time_limit, handoff.runtime_label);
    // Whatever ended the race, the group goes: neither a stopped agent nor a background process
    // holding the pipes after a normal exit keeps the run going. The leader is reaped only when
    // the child is destroyed, so the group id is still the agent's.
    (void)child.kill();
    auto output_end = child.output_end_async();
    auto drained = co_await runtime::with_timeout(output_drain, std::move(output_end));
    (void)drained;

    const redact::Redacted kept = redact::redact(capture->close());
    json::Value ended = json::Value::object();
    ended["status"] = outcome.status;
    ended["exitCode"] = outcome.exit_code ? json::Value(*outcome.exit_code) : json::Value(nullptr);
    ended["outputCharacters"] = json::character_count(kept.text);
    ended["redacted"] = !kept.hits.empty();
    ended["error"] = outcome.error ? json::Value(*outcome.error) : json::Value(nullptr);
    const std::string kind = outcome.status == "completed"   ? "agent_process_completed"
                             : outcome.status == "cancelled" ? "agent_process_cancelled"
                                                             : "agent_process_failed";
    auto recorded = co_await store::append_run_event(pool, run_id, kind, std::move(ended));
    (void)recorded;
    auto finished = co_await store::finish_run(pool, run_id, outcome.status, outcome.error);
    (void)finished;
    auto audited = co_await store::record_audit(pool, std::nullopt, run_id, std::nullopt, "agent_run_finish",
                                                std::string(local_agent_target), handoff.runtime_label, std::nullopt,
                                                outcome.status);
    (void)audited;
    emit_status(events, run_id, outcome.status, outcome.exit_code,
                outcome.error ? std::optional<std::string_view>(*outcome.error) : std::nullopt);
    remove_workspace(*workspace);
    co_return Result<void>{};
}

} // namespace services::ai::agent_run
