// ai_agent_run_start and ai_agent_run_stop through the command table, from handoffs previewed and
// approved through their own commands, with stand-in agent programs that record what they were
// given (arguments, environment, folder and its mode, standard input) and then act as scripted.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat_run_fixture.h"
#include "json/utf8.h"
#include "runtime/runtime.h"
#include "services/ai/orchestrator.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/scripted_mcp_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::error_record;

// The prompt's first line, looked for at the very start of what the agent read from standard
// input.
const std::string run_preamble = "You are running inside Harbrek Terminal's supervised analysis-only mode.\n";

// What every stand-in does first: record how it was started under $HOME/agent/<its folder name>/,
// its process id last (so that a test waiting for "pid" finds the rest written).
const std::string record_start = R"(#!/bin/sh
rec="$HOME/agent/${PWD##*/}"
mkdir -p "$rec"
echo "$#" > "$rec/argc"
: > "$rec/argv"
for a in "$@"; do printf '%s\n' "$a" >> "$rec/argv"; done
tr '\0' '\n' < /proc/$$/environ > "$rec/environ"
pwd > "$rec/cwd"
stat -c %a . > "$rec/mode"
)";
// $$ is the shell's own process id and survives a later exec, so the recorded number still names
// the agent when a script ends in "exec sleep 600". The tests also use it as the id of the agent's
// process group.
const std::string record_pid = "echo $$ > \"$rec/pid\"\n";
// The prompt read whole, then the pid.
const std::string record_all = record_start + "cat > \"$rec/stdin\"\n" + record_pid;

class AgentRunCommandsTest : public chat_run_test::ChatRunHarness {
protected:
    // Runs after the members below are initialised, so the changed environment is already in place
    // when the AI features are switched on.
    AgentRunCommandsTest() { enable(); }

    // Gives the tests what they do not reach through a command: the run registry's time limit and
    // its own stop, which wait_released polls.
    services::ai::orchestrator::Orchestrator& orchestrator() {
        return *m_app.state.find<services::ai::orchestrator::Orchestrator>();
    }

    // Installs the stand-in program under the name, with the script after the shebang.
    void agent(const std::string& name, const std::string& script) {
        const auto path = m_bin.path() / name;
        test_support::write_file(path, script);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    // A handoff of the runtime for the message, previewed and approved; its id.
    std::string approved(const std::string& runtime_id, const std::string& message = "fix token=abcdefgh12345") {
        // The default message carries a made-up secret, so that the Codex test can see it arrive
        // in the prompt as [redacted:secret_assignment].
        const std::string id = previewed(runtime_id, message);
        ok("ai_agent_handoff_decide",
           nlohmann::json{{"input", {{"handoffId", id}, {"runtimeId", runtime_id}, {"outcome", "approved"}}}}.dump());
        return id;
    }
    // Leaves the handoff undecided, which is the state a start must refuse as FORBIDDEN.
    std::string previewed(const std::string& runtime_id, const std::string& message = "look at the logs") {
        const nlohmann::json request = {{"mode", "ask"}, {"userMessage", message}, {"stream", false}};
        return ok("ai_agent_handoff_preview",
                  nlohmann::json{{"input", {{"runtimeId", runtime_id}, {"request", request}}}}.dump())["handoffId"];
    }

    // The object form of the input; the Codex test also sends the array form, handoff id first.
    static std::string start_args(const std::string& handoff_id, const std::string& run_id) {
        return nlohmann::json{{"input", {{"handoffId", handoff_id}, {"runId", run_id}}}}.dump();
    }
    // The reply says "running" before the agent is known to have started, even when its program is
    // gone, so the outcome has to be read from finished().
    json::Record start(const std::string& handoff_id, const std::string& run_id) {
        return ok("ai_agent_run_start", start_args(handoff_id, run_id));
    }
    std::string refused(const std::string& handoff_id, const std::string& run_id) {
        return rejected("ai_agent_run_start", start_args(handoff_id, run_id));
    }
    commands::Reply stop(const std::string& run_id) {
        return call("ai_agent_run_stop", nlohmann::json{{"runId", run_id}}.dump());
    }

    // The run's "ai:agent-run" payloads as sent, in order.
    std::vector<std::string> sent(const std::string& run_id) {
        // The event log holds the payloads of other runs too, hence the filter. The text is
        // returned as it was sent, not written again from the parsed value, so that a test can
        // compare the order of the keys.
        std::vector<std::string> out;
        for (const auto& payload : m_events->payloads("ai:agent-run"))
            if (nlohmann::json::parse(payload)["runId"] == run_id)
                out.push_back(payload);
        return out;
    }
    // Returns parsed events, whose keys nlohmann::json keeps in alphabetical order; written out
    // again they no longer show the order in which they were sent.
    std::vector<nlohmann::json> outputs(const std::string& run_id, const std::string& stream) {
        std::vector<nlohmann::json> out;
        for (const auto& payload : sent(run_id)) {
            auto event = nlohmann::json::parse(payload);
            if (event["kind"] == "output" && event["stream"] == stream)
                out.push_back(event);
        }
        return out;
    }
    // The run's final status event, once sent; null when the limit passes first.
    nlohmann::json final_status(const std::string& run_id, std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& payload : sent(run_id)) {
                auto event = nlohmann::json::parse(payload);
                // "running" is the one status that does not end a run; completed, failed and
                // cancelled all end the wait.
                if (event["kind"] == "status" && event["status"] != "running")
                    return event;
            }
            std::this_thread::sleep_for(10ms);
        }
        return nullptr;
    }
    // Waits until the run has left the registry (its task has ended, the agent's handle with it).
    void wait_released(const std::string& run_id) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The registry's stop answers true while the run is registered, but it is also a real stop
        // request. Call this only after the final status has been sent, or it would cancel the run
        // it waits for. It bypasses the command, so polling adds no agent_stop_requested entries
        // to the journal.
        while (runtime::block_on(orchestrator().agent_runs().stop(run_id))) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << run_id << " is still registered";
            std::this_thread::sleep_for(10ms);
        }
    }
    // The order matters: the final status first, then the release, because waiting for the release
    // asks the run to stop. The answer is null if no final status came within the limit.
    nlohmann::json finished(const std::string& run_id) {
        auto status = final_status(run_id);
        wait_released(run_id);
        return status;
    }

    // Fits ids such as "r1" or "run-claude", whose characters all go into the folder name. That is
    // not so for each valid id: "__" leaves nothing of itself there.
    std::filesystem::path workspace(const std::string& run_id) const {
        return m_tmp.path() / ("harbrek-agent-run-" + run_id);
    }
    // Named after the workspace, because the scripts take the last part of their working
    // directory, but kept under the home directory so that it is still there once the workspace
    // has been removed.
    std::filesystem::path record(const std::string& run_id) const {
        return m_home.path() / "agent" / ("harbrek-agent-run-" + run_id);
    }
    std::string recorded(const std::string& run_id, const std::string& name) const {
        return test_support::read_file(record(run_id) / name);
    }
    // Returns once the agent has written its pid, so a test that calls this knows the agent is up
    // and its other records are complete.
    int recorded_pid(const std::string& run_id) {
        EXPECT_TRUE(test_support::wait_for_file(record(run_id) / "pid"));
        return std::atoi(recorded(run_id, "pid").c_str());
    }

    // The audit trail, oldest first: action|result|run|plan|target kind|target label.
    std::vector<std::string> audit_rows() {
        auto lease = m_db.pool()->acquire().value();
        // The ifnull calls are needed because joining text with NULL gives NULL in SQL: one empty
        // column would otherwise blank the whole row.
        auto select = lease
                          ->prepare("SELECT action || '|' || result_status || '|' || ifnull(run_id, 'null') || '|' || "
                                    "ifnull(plan_id, 'null') || '|' || ifnull(target_kind, 'null') || '|' || "
                                    "ifnull(target_label, 'null') FROM ai_audit ORDER BY rowid")
                          .value();
        std::vector<std::string> rows;
        while (select.step().value())
            rows.push_back(select.column_text(0));
        return rows;
    }
    std::vector<std::string> event_types(const std::string& run_id) {
        std::vector<std::string> types;
        // A journal line is the event type, a space and its JSON, so the cut at the first space
        // leaves the type: "agent_run_started {...}" gives "agent_run_started".
        for (const auto& line : run_events(run_id))
            types.push_back(line.substr(0, line.find(' ')));
        return types;
    }

    test_support::ReapOrphans m_reaper;
    // Keep the directories above the variables: members are initialised from top to bottom, and
    // the variables are built from these paths.
    test_support::TempDir m_bin;
    test_support::TempDir m_home;
    test_support::TempDir m_tmp;
    // The real PATH stays behind m_bin because the scripts themselves need cat, tr, stat and
    // sleep.
    test_support::ScopedEnv m_path{"PATH", m_bin.path().string() + ":" + std::getenv("PATH")};
    test_support::ScopedEnv m_home_env{"HOME", m_home.path().string()};
    // Makes the runs create their workspaces in m_tmp, where workspace() looks for them.
    test_support::ScopedEnv m_tmp_env{"TMPDIR", m_tmp.path().string()};
    // A variable the agent must not inherit. The Codex test compares the agent's whole
    // environment, so a leak of FOO would show there.
    test_support::ScopedEnv m_foreign{"FOO", "not for the agent"};
};

TEST_F(AgentRunCommandsTest, AStartIsRefusedBeforeTheRunForItsIdHandoffOrGate) {
    agent("codex", record_all);
    agent("cursor", record_all);
    const std::string handoff = approved("codex");
    const std::string invalid = error_record("VALIDATION", "A valid agent run identifier is required.");
    // Each id breaks the rule in its own way: a slash, nothing, blanks, an inner space, a dot,
    // letters outside ASCII, and 129 characters, one over the limit. The handoff is approved, so
    // the id alone is the reason for the refusal.
    for (const std::string& run_id :
         std::vector<std::string>{"a/b", "", "  ", "a b", "r.1", "\u00e9t\u00e9", std::string(129, 'r')}) {
        SCOPED_TRACE(run_id);
        EXPECT_EQ(refused(handoff, run_id), invalid);
    }
    EXPECT_EQ(refused(previewed("codex"), "r1"),
              error_record("FORBIDDEN", "Review and approve the exact agent context before starting a run."));
    EXPECT_EQ(refused("nope", "r1"), error_record("NOT_FOUND", "Approved agent handoff was not found."));
    // Approval does not depend on a run being possible: "cursor" can be previewed and approved,
    // yet only "cursor_agent" has an adapter to run it.
    EXPECT_EQ(refused(approved("cursor"), "r1"),
              error_record("VALIDATION", "Cursor does not yet have a supervised-run adapter."));

    // The gate is asked again after the approval; a refusal writes nothing and keeps the handoff free.
    const struct {
        // A fragment for enable(); an empty one leaves the AI features on, so that in the third
        // case the organization's policy alone is in the way.
        std::string settings;
        std::string sql;
        std::string error;
    } gates[] = {
        {R"("enabled":false)", "", "Harbrek AI is disabled. Enable it in Settings \u2192 Harbrek AI."},
        {R"("localOnly":true)", "",
         "Local-only mode is on. Coding agents are not started because they may send the context off this machine."},
        {"", R"(UPDATE enterprise_org SET allowed_providers_json = '["openai"]')",
         "Organization policy blocks provider 'codex'."},
    };
    // Not empty: the approvals above have already been recorded, so the comparison is with this
    // state and not with zero rows.
    const auto audit_before = audit_rows();
    for (const auto& gate : gates) {
        SCOPED_TRACE(gate.error);
        enable(gate.settings);
        if (!gate.sql.empty())
            m_db.execute(gate.sql);
        EXPECT_EQ(refused(handoff, "r1"), error_record("VALIDATION", gate.error));
        // An empty list blocks no provider, as the successful start at the end of the test shows.
        // Without the reset the last policy would refuse that start.
        m_db.execute("UPDATE enterprise_org SET allowed_providers_json = '[]'");
    }
    EXPECT_EQ(row_count("ai_runs"), "0");
    EXPECT_EQ(row_count("ai_run_events"), "0");
    EXPECT_EQ(audit_rows(), audit_before);

    // Still unclaimed: another run id takes it, and the longest id is accepted.
    enable();
    // 128 characters, the counterpart of the refused 129.
    const std::string longest(128, 'r');
    EXPECT_EQ(start(handoff, longest)["runId"], longest);
    EXPECT_EQ(finished(longest)["status"], "completed");
}

TEST_F(AgentRunCommandsTest, ACodexRunGetsTheApprovedPromptAloneAndStreamsItsRedactedOutput) {
    // The script writes its output after record_all has read the prompt to its end, so the
    // recorded input is whole by the time the run completes.
    agent("codex", record_all + R"(echo '{"type":"thread.started","thread_id":"t"}'
echo '{"type":"item.completed","item":{"type":"agent_message","text":"Hello"}}'
echo 'password=hunter22' >&2
)");
    const std::string handoff = approved("codex");
    // The array form of the argument, and a run id with white space around it.
    EXPECT_EQ(json::write(ok("ai_agent_run_start", R"({"input":[")" + handoff + R"(", " r1 "]})")),
              R"({"runId":"r1","runtimeId":"codex","runtimeLabel":"Codex CLI","status":"running",)"
              R"("policy":"analysis-only","timeoutSeconds":300})");
    const auto status = finished("r1");
    ASSERT_FALSE(status.is_null());

    const auto events = sent("r1");
    // Running, one piece from stdout, one from stderr, completed: the thread.started line sends
    // nothing. The two pieces come through separate streams, so only the first and last events
    // have a fixed place.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.front(),
              R"({"runId":"r1","kind":"status","status":"running","stream":null,"text":null,"exitCode":null})");
    EXPECT_EQ(events.back(),
              R"({"runId":"r1","kind":"status","status":"completed","stream":null,"text":null,"exitCode":0})");
    // The keys are in alphabetical order here because this event was parsed and written again,
    // unlike the raw payloads above.
    EXPECT_EQ(json::write(outputs("r1", "stdout")[0]),
              R"({"exitCode":null,"kind":"output","runId":"r1","status":null,"stream":"stdout","text":"Hello"})");
    // The whole "password=hunter22" is replaced while the line's newline stays.
    EXPECT_EQ(outputs("r1", "stderr")[0]["text"], "[redacted:ssh_password]\n");

    // No argument carries the prompt, which would be visible in a process listing; the closing "-"
    // makes Codex read it from standard input.
    EXPECT_EQ(recorded("r1", "argv"), "exec\n--json\n--sandbox\nread-only\n--ephemeral\n--ignore-user-config\n"
                                      "--ignore-rules\n--skip-git-repo-check\n--color\nnever\n-\n");
    // Built in the order the variables are handed over, since the comparison is of the whole text.
    // A name that is not set here must be absent for the agent, not present and empty.
    std::string environment;
    for (const char* name : {"HOME", "USERPROFILE", "PATH", "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE",
                             "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "SSL_CERT_FILE", "SSL_CERT_DIR"})
        if (const char* value = std::getenv(name))
            environment += std::string(name) + "=" + value + "\n";
    EXPECT_EQ(recorded("r1", "environ"), environment + "TERM=dumb\nNO_COLOR=1\n");
    const std::string prompt = recorded("r1", "stdin");
    EXPECT_TRUE(prompt.starts_with(run_preamble)) << prompt;
    EXPECT_NE(prompt.find("\n[TASK]\nfix [redacted:secret_assignment]\n\n[APPROVED REDACTED CONTEXT]\n"),
              std::string::npos)
        << prompt;
    // Looks through the whole prompt, since the secret could also leak through the context that
    // follows the task.
    EXPECT_EQ(prompt.find("abcdefgh12345"), std::string::npos);
    EXPECT_EQ(recorded("r1", "cwd"), workspace("r1").string() + "\n");
    // Open to its owner alone, as the folder lies in the shared temporary directory.
    EXPECT_EQ(recorded("r1", "mode"), "700\n");
    EXPECT_FALSE(std::filesystem::exists(workspace("r1")));

    EXPECT_EQ(scalar("SELECT mode || ' ' || provider || ' ' || model || ' ' || target_kind || ' ' || target_id || ' ' "
                     "|| status || ' ' || ifnull(error, 'null') FROM ai_runs WHERE id = 'r1'"),
              "agent_supervised codex analysis-only local_agent codex completed null");
    const auto journal = run_events("r1");
    // Start, process start and end: the streamed output gets no journal entries of its own, just a
    // character count in the last one.
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0], R"(agent_run_started {"handoffId":")" + handoff +
                              R"(","policy":"analysis-only","runtimeId":"codex","runtimeLabel":"Codex CLI"})");
    EXPECT_EQ(journal[1], R"(agent_process_started {"policy":"analysis-only","processId":)" +
                              std::to_string(recorded_pid("r1")) + R"(,"runtimeId":"codex","timeoutSeconds":300})");
    // "Hello" and the redacted stderr line: 5 and 24 characters, in whichever order they came.
    EXPECT_EQ(journal[2], R"(agent_process_completed {"error":null,"exitCode":0,"outputCharacters":29,)"
                          R"("redacted":false,"status":"completed"})");
    const auto audit = audit_rows();
    // The first row comes from the approval. The plan column holds the handoff id when the run
    // starts and is null when it finishes.
    ASSERT_EQ(audit.size(), 3u);
    EXPECT_EQ(audit[1], "agent_run_start|running|r1|" + handoff + "|local_agent|Codex CLI");
    EXPECT_EQ(audit[2], "agent_run_finish|completed|r1|null|local_agent|Codex CLI");
}

TEST_F(AgentRunCommandsTest, ClaudeAndCursorAgentGetTheirArgumentsAndOutputRules) {
    const struct {
        std::string runtime_id;
        std::string program;
        std::string argv;
        // What the agent prints. For Claude the text of a stream_event's delta counts; a delta
        // without text and a complete assistant message are skipped. For Cursor an assistant line
        // counts if it has timestamp_ms and no model_call_id.
        std::string lines;
        // The pieces expected from those lines, one event per counted line: Claude's "Hel" and
        // "lo" stay apart, while the text parts within Cursor's one message are joined to "Hi
        // there" and its image is left out. The bare 42 is valid JSON but no object, and must be
        // passed over.
        std::vector<std::string> texts;
    } cases[] = {
        {"claude",
         "claude",
         "-p\n--output-format\nstream-json\n--include-partial-messages\n--input-format\ntext\n--permission-mode\nplan\n"
         "--permission-prompts\nnone\n--restricted\n--tools\n\n--strict-mcp-config\n--disable-slash-commands\n"
         "--no-session-persistence\n--safe-mode\n",
         R"({"type":"stream_event","event":{"delta":{"text":"Hel"}}}
{"type":"stream_event","event":{"delta":{"type":"input_json_delta"}}}
{"type":"assistant","message":{"content":[{"text":"not a delta"}]}}
{"type":"stream_event","event":{"delta":{"text":"lo"}}}
)",
         {"Hel", "lo"}},
        {"cursor_agent",
         "cursor-agent",
         "-p\n--output-format\nstream-json\n--stream-partial-output\n--mode\nask\n--sandbox\nenabled\n",
         R"({"type":"assistant","timestamp_ms":1,"message":{"content":[{"text":"Hi"},{"image":1},{"text":" there"}]}}
{"type":"assistant","timestamp_ms":2,"model_call_id":"m","message":{"content":[{"text":"repeat"}]}}
{"type":"assistant","message":{"content":[{"text":"no timestamp"}]}}
42
)",
         {"Hi there"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runtime_id);
        // The quotes around EOF keep the shell from expanding anything in the JSON lines.
        agent(c.program, record_all + "cat <<'EOF'\n" + c.lines + "EOF\n");
        const std::string run_id = "run-" + c.program;
        EXPECT_EQ(start(approved(c.runtime_id), run_id)["runtimeId"], c.runtime_id);
        EXPECT_EQ(finished(run_id)["status"], "completed");
        // The count settles what the argv file leaves open: a blank line there could be an empty
        // argument or a newline inside one. Claude's 17 include the empty value after --tools.
        EXPECT_EQ(recorded(run_id, "argc"), c.program == "claude" ? "17\n" : "8\n");
        EXPECT_EQ(recorded(run_id, "argv"), c.argv);
        std::vector<std::string> texts;
        for (const auto& event : outputs(run_id, "stdout"))
            texts.push_back(event["text"]);
        EXPECT_EQ(texts, c.texts);
        EXPECT_TRUE(recorded(run_id, "stdin").starts_with(run_preamble));
    }
}

TEST_F(AgentRunCommandsTest, AStopEndsTheAgentsWholeGroupAndIsRecorded) {
    // The agent puts a subshell in the background and then waits for it, so its group has several
    // processes when the stop arrives. Killing the agent alone would leave the subshell and its
    // sleep behind.
    agent("codex", record_start + R"((sleep 600; echo late) &
echo $! > "$rec/grandchild"
)" + record_pid + "wait\n");
    start(approved("codex"), "r2");
    const int group = recorded_pid("r2");
    ASSERT_TRUE(test_support::wait_for_file(record("r2") / "grandchild"));

    // The id is trimmed, as it is on start.
    EXPECT_EQ(json::write(ok("ai_agent_run_stop", R"({"runId":" r2 "})")), "true");
    const auto status = finished("r2");
    EXPECT_EQ(status["status"], "cancelled");
    EXPECT_EQ(status["text"], "Stopped by the user.");
    // A run that was stopped reports no exit code, as its agent did not end by itself.
    EXPECT_TRUE(status["exitCode"].is_null());
    EXPECT_FALSE(test_support::process_group_exists(group));
    EXPECT_FALSE(std::filesystem::exists(workspace("r2")));
    // The run is signalled before the stop is recorded, so its end may be written first.
    auto journal = run_events("r2");
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[0].substr(0, journal[0].find(' ')), "agent_run_started");
    EXPECT_EQ(journal[1].substr(0, journal[1].find(' ')), "agent_process_started");
    // Sorting just the last two entries makes the check independent of which was written first:
    // "agent_process_cancelled" sorts before "agent_stop_requested". The first two keep their real
    // order.
    std::sort(journal.begin() + 2, journal.end());
    EXPECT_TRUE(journal[2].starts_with("agent_process_cancelled ")) << journal[2];
    EXPECT_EQ(journal[3], R"(agent_stop_requested {"requestedBy":"user"})");
    EXPECT_EQ(scalar("SELECT status || ' ' || error FROM ai_runs WHERE id = 'r2'"), "cancelled Stopped by the user.");
    auto audit = audit_rows();
    ASSERT_EQ(audit.size(), 4u);
    // The same for the audit: "agent_run_finish" sorts before "agent_run_stop".
    std::sort(audit.begin() + 2, audit.end());
    EXPECT_EQ(audit[2], "agent_run_finish|cancelled|r2|null|local_agent|Codex CLI");
    EXPECT_EQ(audit[3], "agent_run_stop|requested|r2|null|local_agent|null");

    // Once released there is nothing to stop, and nothing is written.
    const auto events_before = row_count("ai_run_events");
    const auto audit_before = row_count("ai_audit");
    // A finished run and an id that was never used get the same answer, false and not an error; a
    // blank id, further down, is an error.
    for (const std::string run_id : {"r2", "nope"}) {
        SCOPED_TRACE(run_id);
        EXPECT_EQ(json::write(ok("ai_agent_run_stop", nlohmann::json{{"runId", run_id}}.dump())), "false");
    }
    EXPECT_EQ(row_count("ai_run_events"), events_before);
    EXPECT_EQ(row_count("ai_audit"), audit_before);
    EXPECT_EQ(rejected("ai_agent_run_stop", R"({"runId":"  "})"),
              error_record("VALIDATION", "Agent run identifier is required."));
}

TEST_F(AgentRunCommandsTest, AnAgentThatNeverReadsItsLongPromptStillStartsAndStops) {
    agent("codex", record_start + record_pid + "exec sleep 600\n");
    std::string task;
    // More than the 65,536 bytes a Linux pipe holds by default. The agent does not read its input,
    // so writing the prompt cannot finish, and a start or stop that waited for the write would
    // hang.
    while (task.size() < 70'000)
        task += "check the disk usage of every mounted volume please ";
    const auto began = std::chrono::steady_clock::now();
    start(approved("codex", task), "r-long");
    const int group = recorded_pid("r-long");
    // The agent sleeps for 600 seconds, so staying under 10 shows that the start did not wait for
    // the prompt to be taken.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);

    EXPECT_EQ(json::write(ok("ai_agent_run_stop", R"({"runId":"r-long"})")), "true");
    EXPECT_EQ(finished("r-long")["status"], "cancelled");
    EXPECT_FALSE(test_support::process_group_exists(group));
}

TEST_F(AgentRunCommandsTest, AnAgentThatFailsOrCannotStartEndsTheRunFailed) {
    // The error text expected below comes from the exit status; what the agent wrote to stderr
    // does not become the run's error.
    agent("codex", record_all + "echo 'could not reach the model' >&2\nexit 3\n");
    start(approved("codex"), "r3");
    const auto exited = finished("r3");
    EXPECT_EQ(json::write(exited), R"({"exitCode":3,"kind":"status","runId":"r3","status":"failed","stream":null,)"
                                   R"("text":"Codex CLI exited with status 3."})");
    EXPECT_EQ(scalar("SELECT status || ' ' || error FROM ai_runs WHERE id = 'r3'"),
              "failed Codex CLI exited with status 3.");
    EXPECT_EQ(event_types("r3").back(), "agent_process_failed");

    // The program is gone after the approval: the run starts and then fails to start its agent.
    const std::string handoff = approved("codex");
    std::filesystem::remove(m_bin.path() / "codex");
    // The start still succeeds, because the program is launched after the reply; the failure
    // arrives as the run's final status.
    EXPECT_EQ(start(handoff, "r4")["status"], "running");
    const auto missing = finished("r4");
    EXPECT_EQ(missing["status"], "failed");
    const std::string text = missing["text"];
    EXPECT_TRUE(text.starts_with("Could not start Codex CLI: ")) << text;
    // The message must name the agent by its label, not by the path of its program.
    EXPECT_EQ(text.find("Could not start " + (m_bin.path() / "codex").string()), std::string::npos) << text;
    EXPECT_EQ(sent("r4").size(), 1u) << "no running event for an agent that never ran";
    // agent_process_started is missing because no process came to life; the failure has an event
    // type of its own.
    EXPECT_EQ(event_types("r4"), (std::vector<std::string>{"agent_run_started", "agent_process_start_failed"}));
    // dump() quotes and escapes the text the way the journal does, as the system's reason in it is
    // not fixed.
    EXPECT_EQ(run_events("r4")[1],
              R"(agent_process_start_failed {"error":)" + nlohmann::json(text).dump() + R"(,"status":"failed"})");
    EXPECT_EQ(scalar("SELECT status || ' ' || error FROM ai_runs WHERE id = 'r4'"), "failed " + text);
    EXPECT_EQ(audit_rows().back(), "agent_run_finish|failed|r4|null|local_agent|Codex CLI");
    EXPECT_FALSE(std::filesystem::exists(workspace("r4")));

    // A valid run id that leaves no character for the folder name.
    agent("codex", record_all);
    start(approved("codex"), "__");
    EXPECT_EQ(finished("__")["text"], "Run identifier is invalid.");
    // Failing to make the workspace is journalled under its own type, apart from a program that
    // fails to start.
    EXPECT_EQ(run_events("__").back(),
              R"(agent_workspace_failed {"error":"Run identifier is invalid.","status":"failed"})");
}

TEST_F(AgentRunCommandsTest, OneApprovalStartsOneRunAndARunIdIsUsedOnce) {
    // The agent keeps running until it is stopped, so r1 is still active during the refusals that
    // follow.
    agent("codex", record_all + "exec sleep 600\n");
    const std::string first = approved("codex");
    start(first, "r1");
    const std::string active = error_record("CONFLICT", "An agent run with this identifier is already active.");
    const std::string used = error_record("CONFLICT", "This approved handoff has already been used by another run.");
    EXPECT_EQ(refused(first, "r1"), active);
    // The refused start of r1 did not give back r1's claim.
    EXPECT_EQ(refused(first, "r3"), used);
    // Nor did one on a fresh handoff: that handoff's claim, which it took, is given back.
    const std::string fresh = approved("codex");
    // The handoff is free but the id is taken. If this refusal kept the claim on the fresh
    // handoff, the start of r5 at the end would fail.
    EXPECT_EQ(refused(fresh, "r1"), active);

    EXPECT_EQ(json::write(ok("ai_agent_run_stop", R"({"runId":"r1"})")), "true");
    EXPECT_EQ(finished("r1")["status"], "cancelled");
    // The end of r1 does not free its handoff: an approval is spent by the run it started, even a
    // cancelled one.
    EXPECT_EQ(refused(first, "r3"), used);
    // r1 has left the registry, so the refusal now comes from its stored row, with a different
    // text. An id therefore stays used after its run has ended.
    EXPECT_EQ(refused(fresh, "r1"), error_record("CONFLICT", "A record with those details already exists."));
    // The four are the run's start, the process start, the stop request and the cancellation.
    EXPECT_EQ(event_types("r1").size(), 4u) << "the refused starts wrote nothing for r1";

    agent("codex", record_all);
    // The fresh handoff has been through two refused starts by now and must still be usable.
    start(fresh, "r5");
    EXPECT_EQ(finished("r5")["status"], "completed");
}

TEST_F(AgentRunCommandsTest, OutputIsCutPerPieceKeptUpToItsLimitAndSurvivesBadLines) {
    std::string words;
    while (words.size() < 20'000)
        words += "abc ";
    words.resize(20'000);
    // Sends one line of 20,000 characters, ten of 10,000, one with a byte that is not UTF-8, two
    // item.completed lines of the wrong shape and a proper message.
    agent("codex", record_all + "line=\"" + words + R"("
echo "$line"
i=0
ten=$(printf '%s' "$line" | cut -c1-10000)
while [ $i -lt 10 ]; do echo "$ten"; i=$((i+1)); done
printf 'bad \377 byte\n'
echo '{"type":"item.completed","item":"x"}'
echo '{"type":"item.completed","item":{"type":"agent_message","text":5}}'
echo '{"type":"item.completed","item":{"type":"agent_message","text":"after"}}'
)");
    start(approved("codex"), "r6");
    EXPECT_EQ(finished("r6")["status"], "completed");

    std::vector<std::size_t> sizes;
    std::vector<std::string> texts;
    for (const auto& event : outputs("r6", "stdout")) {
        const std::string text = event["text"];
        sizes.push_back(json::character_count(text));
        texts.push_back(text);
    }
    // One long line, ten shorter ones, the bad byte and "after" make 13; the two misshapen items
    // send nothing and do not end the run.
    ASSERT_EQ(sizes.size(), 13u);
    // What lies beyond 16,000 characters of the line is dropped, not sent as a second piece, or
    // the next size would not be 10,001.
    EXPECT_EQ(sizes[0], 16'000u);
    // 10,000 characters and the newline, under the limit for one piece and so uncut.
    for (std::size_t i = 1; i <= 10; ++i)
        EXPECT_EQ(sizes[i], 10'001u) << i;
    EXPECT_EQ(texts[11], "bad \uFFFD byte\n");
    EXPECT_EQ(texts[12], "after");
    // The pieces sent add up to 116,026 characters but 64,000 are counted: the limit holds for
    // what the run keeps, while events go on being sent past it.
    EXPECT_EQ(run_events("r6").back(), R"(agent_process_completed {"error":null,"exitCode":0,)"
                                       R"("outputCharacters":64000,"redacted":false,"status":"completed"})");
}

TEST_F(AgentRunCommandsTest, TheRunEndsWithItsAgentNotWithWhatItLeftBehind) {
    // The background sleep inherits the agent's output streams and holds them open after the agent
    // has exited. A run that waited for the end of the output would last 600 seconds.
    agent("codex", record_all + "sleep 600 &\necho $! > \"$rec/background\"\necho done\n");
    const auto began = std::chrono::steady_clock::now();
    start(approved("codex"), "r7");
    const int group = recorded_pid("r7");
    const auto status = finished("r7");
    EXPECT_EQ(status["status"], "completed");
    EXPECT_EQ(status["exitCode"], 0);
    // Far below the 600 seconds of the sleep, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    EXPECT_EQ(outputs("r7", "stdout").size(), 1u);
    // The sleep that was left behind is ended with the run, though the agent itself exited
    // normally.
    EXPECT_FALSE(test_support::process_group_exists(group));
}

TEST_F(AgentRunCommandsTest, AnAgentPastTheTimeLimitIsKilledAndTheRunFails) {
    // Must come before the start for the run to use it. The limits not named here keep their
    // default values.
    orchestrator().agent_runs().set_limits({.time_limit = 500ms});
    // Two sleeps, one in the background and one in the agent's own process, so the time limit has
    // to end the group and not just one process.
    agent("codex", record_all + "sleep 600 &\nexec sleep 600\n");
    start(approved("codex"), "r8");
    const int group = recorded_pid("r8");
    const auto status = finished("r8");
    EXPECT_EQ(status["status"], "failed");
    // The text is fixed: it speaks of 5 minutes although the limit here is 500 ms.
    EXPECT_EQ(status["text"], "Agent run exceeded the 5 minute limit.");
    EXPECT_TRUE(status["exitCode"].is_null());
    EXPECT_FALSE(test_support::process_group_exists(group));
    EXPECT_EQ(scalar("SELECT status || ' ' || error FROM ai_runs WHERE id = 'r8'"),
              "failed Agent run exceeded the 5 minute limit.");
}

} // namespace
