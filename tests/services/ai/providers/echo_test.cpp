// The offline echo provider: its answer word for word (assembled from the page's request as the
// program assembles it), the selection cut by characters, the danger line, and a stream of exactly
// two chunks.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/model/model.h"
#include "services/ai/model/model_json.h"
#include "services/ai/prompts/provider_request.h"
#include "services/ai/providers/echo.h"
#include "json/json.h"

namespace {

namespace model = services::ai::model;
using services::ai::providers::ProviderChunk;
using services::ai::providers::ProviderId;
using services::ai::providers::echo::EchoProvider;

constexpr std::string_view echo_opening = "Harbrek AI echo mode — no remote provider was contacted.\n\n";
constexpr std::string_view echo_closing = "\nConfigure a provider in Settings → Harbrek AI to get real answers.";

model::ChatRequest echo_request(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    auto request = json::decode<model::ChatRequest>(value.value_or(json::Value()));
    EXPECT_TRUE(request.has_value()) << text;
    return request.value_or(model::ChatRequest{});
}

// What the echo provider is asked for a page's request.
services::ai::providers::ProviderRequest echo_asked(const model::ChatRequest& request) {
    return services::ai::prompts::provider_request(request, ProviderId::Echo);
}

std::string echo_answer(const model::ChatRequest& request) {
    auto reply = runtime::block_on(EchoProvider().chat(echo_asked(request)));
    EXPECT_TRUE(reply.has_value());
    EXPECT_EQ(reply->model, "echo");
    return reply ? reply->text : std::string();
}

// A selection request with the text (already JSON-escaped as needed).
std::string echo_selection_request(const std::string& text) {
    return R"({"mode":"ask","userMessage":"","stream":false,"selection":{"source":"terminal","text":")" + text +
           R"("}})";
}

TEST(EchoProviderTest, AnswersTheQuestionSelectionHostAndDangerWordForWord) {
    const auto request = echo_request(
        R"({"mode":"ask","userMessage":"  hi ","stream":false,"model":"gpt-4o",)"
        R"("selection":{"source":"terminal","text":"rm -rf /"},"host":{}})");
    const std::string expected =
        "Harbrek AI echo mode — no remote provider was contacted.\n\nYou asked: hi\n\nContext (terminal, 8 chars "
        "shown): rm -rf /\n\nHost: (unnamed) (?)\n\nThe selected text looks destructive. Reasons: Pattern matches a "
        "destructive command.\n\nConfigure a provider in Settings → Harbrek AI to get real answers.";
    EXPECT_EQ(echo_answer(request), expected);

    // Streamed: the whole text, then an empty final chunk; the reply is the same.
    std::mutex lock;
    std::vector<ProviderChunk> chunks;
    auto on_chunk = std::make_shared<const services::ai::providers::ChunkCallback>([&](ProviderChunk chunk) {
        std::lock_guard guard(lock);
        chunks.push_back(std::move(chunk));
    });
    auto streamed = runtime::block_on(EchoProvider().chat_stream(echo_asked(request), on_chunk));
    ASSERT_TRUE(streamed.has_value());
    EXPECT_EQ(*streamed, (services::ai::providers::ProviderReply{expected, "echo"}));
    EXPECT_EQ(chunks, (std::vector<ProviderChunk>{{expected, false}, {"", true}}));
}

TEST(EchoProviderTest, AQuestionOfSpacesAloneGivesTheOpeningAndClosingOnly) {
    for (const char* message : {"", "   "}) {
        SCOPED_TRACE(message);
        const auto request =
            echo_request(std::string(R"({"mode":"plan","userMessage":")") + message + R"(","stream":true})");
        EXPECT_EQ(echo_answer(request),
                  "Harbrek AI echo mode — no remote provider was contacted.\n\n\nConfigure a provider in Settings → "
                  "Harbrek AI to get real answers.");
    }
    // A command named only in the question is not classified.
    EXPECT_EQ(echo_answer(echo_request(R"({"mode":"ask","userMessage":"rm -rf /","stream":false})")),
              std::string(echo_opening) + "You asked: rm -rf /\n\n" + std::string(echo_closing));
}

TEST(EchoProviderTest, TheSelectionIsShownByCharactersUpTo240WithTrailingWhiteSpaceTrimmed) {
    struct Case {
        std::string name;
        std::string text;    // as JSON
        std::string context; // the expected context line, without its two line feeds
    };
    const std::string a240(240, 'a');
    std::string e_acute_250;
    for (int i = 0; i < 250; ++i)
        e_acute_250 += "é";
    const std::vector<Case> cases{
        {"1000 characters", std::string(1000, 'x'),
         "Context (terminal, 240 chars shown): " + std::string(240, 'x')},
        {"10 characters", "0123456789", "Context (terminal, 10 chars shown): 0123456789"},
        {"240 ending in spaces", std::string(236, 'b') + "    ",
         "Context (terminal, 240 chars shown): " + std::string(236, 'b')},
        {"spaces past 240 are not counted", a240 + "    ", "Context (terminal, 240 chars shown): " + a240},
        {"two-byte characters", e_acute_250,
         "Context (terminal, 240 chars shown): " + e_acute_250.substr(0, 480)},
        {"leading blanks stay", "  ls\\n\\t", "Context (terminal, 6 chars shown):   ls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(echo_answer(echo_request(echo_selection_request(c.text))),
                  std::string(echo_opening) + c.context + "\n\n" + std::string(echo_closing));
    }
}

TEST(EchoProviderTest, TheDangerLineNamesTheLevelAndTheClassifiersReason) {
    EXPECT_EQ(echo_answer(echo_request(echo_selection_request("sudo apt install nginx"))),
              std::string(echo_opening) + "Context (terminal, 22 chars shown): sudo apt install nginx\n\n" +
                  "\nThe selected text looks medium. Reasons: Uses sudo, package, or service-modifying actions.\n" +
                  std::string(echo_closing));
    EXPECT_EQ(echo_answer(echo_request(echo_selection_request("ls -la"))),
              std::string(echo_opening) + "Context (terminal, 6 chars shown): ls -la\n\n" + std::string(echo_closing));
    // The whole selection is classified, not only the 240 characters shown.
    const std::string answer = echo_answer(echo_request(echo_selection_request(std::string(300, ' ') + "rm -rf /")));
    EXPECT_NE(answer.find("Context (terminal, 240 chars shown): \n\n\nThe selected text looks destructive."),
              std::string::npos)
        << answer;
}

TEST(EchoProviderTest, TheHostLineUsesLabelAndAddressOnly) {
    EXPECT_EQ(echo_answer(echo_request(
                  R"({"mode":"ask","userMessage":"q","stream":false,"host":{"label":"web","address":"10.0.0.5","port":2222}})")),
              std::string(echo_opening) + "You asked: q\n\nHost: web (10.0.0.5)\n" + std::string(echo_closing));
}

TEST(EchoProviderTest, ConstantsAndPing) {
    const EchoProvider echo;
    EXPECT_EQ(echo.id(), ProviderId::Echo);
    EXPECT_EQ(static_cast<int>(echo.id()), 5);
    EXPECT_EQ(echo.label(), "Echo (offline test)");
    EXPECT_EQ(echo.default_model(), "echo");
    EXPECT_EQ(std::vector<std::string_view>(echo.available_models().begin(), echo.available_models().end()),
              std::vector<std::string_view>{"echo"});
    EXPECT_TRUE(runtime::block_on(echo.ping()).has_value());
}

} // namespace
