// chat_stream_bench: a whole streamed chat run (Orchestrator::run with "stream": true, the
// OpenAI-compatible provider aimed at the scripted loopback peer, rows written to a fresh database)
// against `curl -sN` reading the same response. The peer answers with 20,000 small chat-completions
// pieces as fast as it writes them. Prints, as medians over the rounds, the delay from the peer
// reading the request (it writes the first piece at once) to the first "ai:stream" event or to
// curl's first byte, the rate of "ai:stream" events against curl's rate of pieces, and both ratios.
// Run by hand.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/events.h"
#include "process/process.h"
#include "process/run.h"
#include "runtime/runtime.h"
#include "services/ai/model/model.h"
#include "services/ai/orchestrator.h"
#include "services/ai/store/store_settings.h"
#include "support/database.h"
#include "support/scripted_http_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// A chat round passes only if it raises exactly this many "ai:stream" events, and both rates
// divide this number by a time span.
constexpr std::size_t piece_count = 20'000;
constexpr int rounds = 5;

// Turns a steady-clock time into plain seconds since that clock's epoch. The result is subtracted
// from the peer's arrival_seconds, so those must be counted from the same epoch.
double seconds_of(Clock::time_point at) { return std::chrono::duration<double>(at.time_since_epoch()).count(); }

// Sorts its own copy, so the caller's list keeps its round order. Five values give index 2, the
// middle one; an even count would give the upper of the two middle values, and an empty list must
// not be passed.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

std::string stream_body() {
    std::string body;
    for (std::size_t i = 0; i < piece_count; ++i) {
        body += R"(data: {"choices":[{"index":0,"delta":{"content":"t)";
        // The remainder keeps the number to one or two digits, so a piece is 59 or 60 bytes: piece
        // 7 and piece 107 both carry "t7 ".
        body += std::to_string(i % 100);
        body += R"( "}}]})";
        // The empty line ends a server-sent event. Without it, neighbouring data lines would join
        // into one event and the count would no longer match.
        body += "\n\n";
    }
    // The end marker of a chat-completions stream. It carries no content and must not raise an
    // event of its own, or the count would be one too high.
    body += "data: [DONE]\n\n";
    return body;
}

// When the first and the last "ai:stream" of a run arrived, and how many.
class StreamTimes final : public events::Sink {
public:
    void deliver(std::string_view name, std::string) override {
        if (name != "ai:stream")
            return;
        // Read before the lock is taken, so waiting for the mutex does not shift the recorded
        // time.
        const auto at = Clock::now();
        std::lock_guard lock(m_mutex);
        // The old count is 0 just for the first event after reset(), so m_first then stays put
        // while m_last moves on with each event.
        if (m_count++ == 0)
            m_first = at;
        m_last = at;
    }
    // Clears the count alone. The times of the previous round stay until the next event, so
    // first() and last() mean something only once count() is above zero.
    void reset() {
        std::lock_guard lock(m_mutex);
        m_count = 0;
    }
    std::size_t count() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    Clock::time_point first() {
        std::lock_guard lock(m_mutex);
        return m_first;
    }
    Clock::time_point last() {
        std::lock_guard lock(m_mutex);
        return m_last;
    }

private:
    std::mutex m_mutex;
    std::size_t m_count = 0;
    Clock::time_point m_first, m_last;
};

} // namespace

int main() {
    process::ignore_sigpipe();
    const std::string body = stream_body();
    // The whole body goes in as a single piece, so the peer does not pace the 20,000 events one by
    // one.
    const nlohmann::json script = nlohmann::json::array(
        {{{"status", 200},
          {"headers", nlohmann::json::array({nlohmann::json::array({"Content-Type", "text/event-stream"})})},
          {"pieces", {body}}}});
    test_support::ScriptedHttpPeer peer(script.dump());
    if (peer.port() == 0) {
        std::fprintf(stderr, "the scripted peer did not start\n");
        return 1;
    }

    // Declared before the orchestrator, which works on its pool, so it is destroyed after it.
    test_support::TestDatabase database;
    auto times = std::make_shared<StreamTimes>();
    services::ai::providers::Endpoints endpoints;
    endpoints.total_limit = std::chrono::minutes(5);
    services::ai::orchestrator::Orchestrator orchestrator(database.pool(), nullptr, std::move(endpoints), nullptr,
                                                          events::Emitter(times));
    services::ai::store::AiSettingsUpdate settings;
    settings.enabled = true;
    settings.default_provider = "openai_compatible";
    settings.openai_compatible_base_url = peer.url("/v1");
    // The chat requests below name neither provider nor address, so the runs depend on these
    // settings being stored first.
    if (!runtime::block_on(orchestrator.update_settings(settings))) {
        std::fprintf(stderr, "the settings could not be saved\n");
        return 1;
    }

    // Our rounds first, then curl's: the peer's arrival times are taken in that order.
    std::vector<Clock::time_point> run_first, run_last;
    for (int round = 0; round < rounds; ++round) {
        times->reset();
        services::ai::model::ChatRequest request;
        request.mode = "ask";
        request.user_message = "go";
        request.stream = true;
        auto answered = runtime::block_on(orchestrator.run(std::move(request)));
        // The count is read as soon as run() returns, so all events must have been delivered by
        // then. Checking it also ensures that first() and last() belong to this round.
        if (!answered || times->count() != piece_count) {
            std::fprintf(stderr, "chat round failed: %s, %zu events\n",
                         answered ? "ok" : answered.error().message.c_str(), times->count());
            return 1;
        }
        run_first.push_back(times->first());
        run_last.push_back(times->last());
    }
    std::vector<Clock::time_point> curl_first, curl_last;
    for (int round = 0; round < rounds; ++round) {
        // Output comes in many chunks; exchange() returns false for the first one alone, so later
        // chunks leave the time as it is.
        std::atomic<bool> seen{false};
        Clock::time_point first;
        auto ran = process::run_blocking(
            {.argv = {"curl", "-sN", "-X", "POST", "-H", "Content-Type: application/json", "-d",
                      R"({"model":"bench","stream":true})", peer.url("/v1/chat/completions")},
             .cap = 64,
             .on_chunk = [&](process::Stream stream, std::string_view) {
                 if (stream == process::Stream::Output && !seen.exchange(true))
                     first = Clock::now();
             }});
        // Taken once curl has exited, so its span runs from its first byte to the end of the
        // process, while a chat run's span ends at its last event.
        const auto last = Clock::now();
        if (!ran || !ran->status.success() || !seen) {
            std::fprintf(stderr, "curl round failed\n");
            return 1;
        }
        curl_first.push_back(first);
        curl_last.push_back(last);
    }

    const auto requests = peer.stop_and_take_requests();
    // The pairing below goes by position: requests 0 to 4 belong to the chat runs and 5 to 9 to
    // curl. One repeated or lost request would shift the rest, so any other total stops the bench.
    if (requests.size() != static_cast<std::size_t>(2 * rounds)) {
        std::fprintf(stderr, "the peer saw %zu requests\n", requests.size());
        return 1;
    }
    std::vector<double> run_delay, run_rate, curl_delay, curl_rate;
    for (int round = 0; round < rounds; ++round) {
        run_delay.push_back(seconds_of(run_first[round]) - requests[round].arrival_seconds);
        run_rate.push_back(piece_count / std::chrono::duration<double>(run_last[round] - run_first[round]).count());
        // Round 2 of curl is paired with request 5 + 2 = 7. Counting from the request's arrival
        // leaves curl's process start out of the delay.
        curl_delay.push_back(seconds_of(curl_first[round]) - requests[rounds + round].arrival_seconds);
        curl_rate.push_back(piece_count / std::chrono::duration<double>(curl_last[round] - curl_first[round]).count());
    }
    // Each figure gets its own median, so the delay and the rate printed together may come from
    // different rounds.
    const double delay = median(run_delay), baseline_delay = median(curl_delay);
    const double rate = median(run_rate), baseline_rate = median(curl_rate);
    std::printf("%zu pieces of %.0f bytes, median of %d rounds\n", piece_count,
                static_cast<double>(body.size()) / piece_count, rounds);
    // The two ratios read in opposite directions: above 1 the chat run is slower to its first
    // piece here, but faster in pieces per second below.
    std::printf("first piece: chat run %.2f ms, curl -sN %.2f ms, ratio chat/curl %.2f\n", delay * 1e3,
                baseline_delay * 1e3, delay / baseline_delay);
    std::printf("pieces/s:    chat run %.0f, curl -sN %.0f, ratio chat/curl %.2f\n", rate, baseline_rate,
                rate / baseline_rate);
    return 0;
}
