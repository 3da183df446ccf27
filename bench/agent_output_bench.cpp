// agent_output_bench: a whole supervised agent run (AgentRunManager::start over an approved
// handoff, rows written to a fresh database, every output line made into a redacted
// "ai:agent-run" event for a sink that only counts) against the same stand-in agent writing into
// `cat > /dev/null`. The stand-in is a codex program that writes 500,000 codex JSON message lines
// on its standard output and 100,000 plain lines on its standard error, both at once. Prints, as
// medians over the rounds, the time from the start to the final status event, the time of the
// stand-in with its output piped into cat, and their ratio. Run by hand.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "events/events.h"
#include "process/process.h"
#include "process/run.h"
#include "runtime/runtime.h"
#include "services/ai/agents/agent_runtimes.h"
#include "services/ai/model/model.h"
#include "services/ai/orchestrator.h"
#include "services/ai/store/store_settings.h"
#include "support/database.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t stdout_lines = 500'000;
constexpr std::size_t stderr_lines = 100'000;
constexpr int rounds = 5;

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// Counts the run's events and notes when its final status arrives.
class RunEnd final : public events::Sink {
public:
    void deliver(std::string_view name, std::string payload) override {
        if (name != "ai:agent-run")
            return;
        const bool final_status = payload.find(R"("kind":"status")") != std::string::npos &&
                                  payload.find(R"("status":"running")") == std::string::npos;
        const auto at = Clock::now();
        std::lock_guard lock(m_mutex);
        ++m_count;
        if (final_status) {
            m_ended = at;
            m_final = std::move(payload);
            m_changed.notify_all();
        }
    }
    void reset() {
        std::lock_guard lock(m_mutex);
        m_count = 0;
        m_final.clear();
    }
    // The final status payload and its time, once it came.
    std::pair<std::string, Clock::time_point> wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_final.empty(); });
        return {m_final, m_ended};
    }
    std::size_t count() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_count = 0;
    std::string m_final;
    Clock::time_point m_ended;
};

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

int main() {
    process::ignore_sigpipe();
    test_support::TempDir folder;
    const auto bin = folder.path() / "bin";
    std::filesystem::create_directories(bin);
    std::string out, err;
    for (std::size_t i = 0; i < stdout_lines; ++i)
        out += R"({"type":"item.completed","item":{"id":"item_)" + std::to_string(i) +
               R"(","type":"agent_message","text":"Line )" + std::to_string(i) + R"( of the analysis."}})" + "\n";
    for (std::size_t i = 0; i < stderr_lines; ++i)
        err += "progress: reading step " + std::to_string(i) + "\n";
    write_text(folder.path() / "out.jsonl", out);
    write_text(folder.path() / "err.txt", err);
    const auto agent = bin / "codex";
    write_text(agent, "#!/bin/sh\ncat > /dev/null\ncat '" + (folder.path() / "err.txt").string() + "' >&2 &\ncat '" +
                          (folder.path() / "out.jsonl").string() + "'\nwait\n");
    ::chmod(agent.c_str(), 0755);
    ::setenv("TMPDIR", folder.path().c_str(), 1);

    test_support::TestDatabase database;
    auto sink = std::make_shared<RunEnd>();
    services::ai::orchestrator::Orchestrator orchestrator(database.pool(), nullptr);
    services::ai::store::AiSettingsUpdate settings;
    settings.enabled = true;
    if (!runtime::block_on(orchestrator.update_settings(settings))) {
        std::fprintf(stderr, "the settings could not be saved\n");
        return 1;
    }
    const services::ai::agent_runtimes::AgentRuntimeInfo codex{.id = "codex",
                                                               .label = "Codex CLI",
                                                               .runtime_kind = "cli",
                                                               .installed = true,
                                                               .executable_path = agent.string()};

    std::vector<double> run_seconds;
    for (int round = 0; round < rounds; ++round) {
        services::ai::model::ContextPack pack;
        pack.mode = "ask";
        pack.user_message = "summarise the analysis";
        pack.preview = "summarise the analysis";
        auto preview = runtime::block_on(orchestrator.handoffs().prepare(codex, pack));
        if (!preview) {
            std::fprintf(stderr, "the handoff was not prepared: %s\n", preview.error().message.c_str());
            return 1;
        }
        auto decided = runtime::block_on(orchestrator.handoffs().decide(
            {.handoff_id = preview->handoff_id, .runtime_id = "codex", .outcome = "approved"}));
        if (!decided) {
            std::fprintf(stderr, "the handoff was not approved: %s\n", decided.error().message.c_str());
            return 1;
        }
        sink->reset();
        const std::string run_id = "bench-" + std::to_string(round);
        const auto began = Clock::now();
        auto started = runtime::block_on(orchestrator.agent_runs().start(
            database.pool(), events::Emitter(sink), orchestrator.handoffs(), preview->handoff_id, run_id));
        if (!started) {
            std::fprintf(stderr, "the run did not start: %s\n", started.error().message.c_str());
            return 1;
        }
        const auto [final_status, ended] = sink->wait();
        // Every stdout line is a message and every stderr line is shown, between the two status events.
        if (final_status.find(R"("status":"completed")") == std::string::npos ||
            sink->count() != stdout_lines + stderr_lines + 2) {
            std::fprintf(stderr, "run round failed: %s, %zu events\n", final_status.c_str(), sink->count());
            return 1;
        }
        run_seconds.push_back(std::chrono::duration<double>(ended - began).count());
    }

    std::vector<double> pipe_seconds;
    for (int round = 0; round < rounds; ++round) {
        const auto began = Clock::now();
        auto ran = process::run_blocking(
            {.argv = {"sh", "-c", "'" + agent.string() + "' < /dev/null 2>&1 | cat > /dev/null"}, .cap = 64});
        if (!ran || !ran->status.success()) {
            std::fprintf(stderr, "pipe round failed\n");
            return 1;
        }
        pipe_seconds.push_back(std::chrono::duration<double>(Clock::now() - began).count());
    }

    const double run = median(run_seconds), piped = median(pipe_seconds);
    std::printf("%zu stdout lines (%.1f MiB) and %zu stderr lines (%.1f MiB), median of %d rounds\n", stdout_lines,
                out.size() / 1048576.0, stderr_lines, err.size() / 1048576.0, rounds);
    std::printf("agent run, start to final status: %.3f s (%.0f events/s)\n", run, (stdout_lines + stderr_lines) / run);
    std::printf("stand-in | cat > /dev/null:     %.3f s\n", piped);
    std::printf("ratio run / pipe: %.1f\n", run / piped);
    return 0;
}
