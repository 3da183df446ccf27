// provider_stream_bench: 200,000 chat-completions deltas streamed by the scripted loopback peer as
// fast as it can write them (one body of event-stream lines), read through
// OpenAiCompatibleProvider::chat_stream with a counting callback, against `curl -sN` reading the
// same response into /dev/null. Run by hand; prints deltas/s and MiB/s for both and their ratio.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process/process.h"
#include "process/run.h"
#include "runtime/runtime.h"
#include "services/ai/model/model.h"
#include "services/ai/prompts/provider_request.h"
#include "services/ai/providers/openai_compatible.h"
#include "support/scripted_http_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace providers = services::ai::providers;

// The body carries exactly this many content deltas, and each provider round must count the same
// number or the run fails.
constexpr std::size_t delta_count = 200'000;
// Odd, so the median is a round that was really measured: with 5 values, index 5 / 2 = 2 is the
// middle one.
constexpr int rounds = 5;

double mib(std::size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; an even
// count yields the upper of the two middle values.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// Short pieces of text, as a model streams them.
std::string stream_body() {
    std::string body;
    for (std::size_t i = 0; i < delta_count; ++i) {
        // The raw string stops inside the open content string; the number and the next piece
        // complete it. For i = 1234 the content is "tok234 ".
        body += R"(data: {"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"tok)";
        body += std::to_string(i % 1000);
        body += R"( "},"finish_reason":null}]})";
        // The blank line ends one event. It needs an ordinary literal, since a raw string would
        // keep the backslashes as text.
        body += "\n\n";
    }
    body += "data: [DONE]\n\n";
    return body;
}

} // namespace

int main() {
    process::ignore_sigpipe();
    const std::string body = stream_body();
    // The arrays are spelled out because nlohmann::json turns a braced list of string-keyed pairs
    // into an object, which would change the header list's shape.
    const nlohmann::json script = nlohmann::json::array(
        {{{"status", 200},
          {"headers", nlohmann::json::array({nlohmann::json::array({"Content-Type", "text/event-stream"})})},
          {"pieces", {body}}}});
    test_support::ScriptedHttpPeer peer(script.dump());
    if (peer.port() == 0) {
        std::fprintf(stderr, "the scripted peer did not start\n");
        return 1;
    }

    providers::Endpoints endpoints;
    endpoints.total_limit = std::chrono::minutes(5);
    const providers::openai_compatible::OpenAiCompatibleProvider provider(peer.url("/v1"), "bench", "openai_compatible",
                                                                         nullptr, endpoints);
    services::ai::model::ChatRequest page_request;
    page_request.mode = "ask";
    page_request.user_message = "go";
    // Built once, outside the timed part, and reused by every round.
    const auto request =
        services::ai::prompts::provider_request(page_request, providers::ProviderId::OpenAiCompatible);

    std::vector<double> provider_seconds;
    for (int round = 0; round < rounds; ++round) {
        // A fresh counter each round keeps earlier deltas out of the check. The callback shares
        // ownership, so the counter lives as long as anything still holds the callback.
        auto counter = std::make_shared<std::atomic<std::size_t>>(0);
        auto on_chunk = std::make_shared<const providers::ChunkCallback>([counter](providers::ProviderChunk chunk) {
            // The closing chunk carries no delta of the body, so counting it would give 200,001
            // and fail the comparison below.
            if (!chunk.final)
                counter->fetch_add(1, std::memory_order_relaxed);
        });
        const auto start = Clock::now();
        auto reply = runtime::block_on(provider.chat_stream(request, on_chunk));
        provider_seconds.push_back(seconds_since(start));
        // A fast round counts only if it delivered everything: lost, merged or repeated deltas
        // change the total and end the run, even when the reply itself succeeded.
        if (!reply || counter->load() != delta_count) {
            std::fprintf(stderr, "provider round failed: %s, %zu deltas\n",
                         reply ? "ok" : reply.error().message.c_str(), counter->load());
            return 1;
        }
    }

    std::vector<double> curl_seconds;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        // The measured time includes starting the curl process as well as the transfer.
        auto ran = process::run_blocking({.argv = {"curl", "-sN", "-o", "/dev/null", "-X", "POST", "-H",
                                                   "Content-Type: application/json", "-d", R"({"model":"bench"})",
                                                   peer.url("/v1/chat/completions")}});
        curl_seconds.push_back(seconds_since(start));
        if (!ran || !ran->status.success()) {
            std::fprintf(stderr, "curl round failed\n");
            return 1;
        }
    }

    const double provider_time = median(provider_seconds);
    const double curl_time = median(curl_seconds);
    // The size is the whole body, with its JSON and event framing, not just the text of the
    // deltas.
    std::printf("%zu deltas, %.1f MiB of event stream, median of %d rounds\n", delta_count, mib(body.size()), rounds);
    std::printf("chat_stream: %10.0f deltas/s  %7.1f MiB/s  (%.3f s)\n", delta_count / provider_time,
                mib(body.size()) / provider_time, provider_time);
    std::printf("curl -sN:    %10.0f deltas/s  %7.1f MiB/s  (%.3f s)\n", delta_count / curl_time,
                mib(body.size()) / curl_time, curl_time);
    // Both read the same body, so the rate ratio is the inverse of the time ratio: 1 s for curl
    // and 2 s for chat_stream print 0.50, and above 1 chat_stream is faster.
    std::printf("ratio chat_stream / curl: %.2f\n", curl_time / provider_time);
    return 0;
}
