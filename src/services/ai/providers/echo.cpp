// EchoProvider.
#include "services/ai/providers/echo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/utf8.h"
#include "services/ai/safety/dangerous.h"
#include "services/ai/model/model.h"
#include "storage/models/common.h"

namespace services::ai::providers::echo {

namespace {

constexpr std::array<std::string_view, 1> echo_models{"echo"};
// The most characters of the selection shown.
constexpr std::size_t echo_selection_max_chars = 240;

// Characters of UTF-8 text: the bytes that are not continuation bytes.
std::size_t echo_character_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// The text without trailing Unicode white space.
std::string_view echo_trim_end(std::string_view text) {
    const std::string_view trimmed = storage::models::trim(text);
    if (trimmed.empty())
        return text.substr(0, 0);
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}


std::string echo_reasons(const std::vector<std::string>& reasons) {
    std::string joined;
    for (const auto& reason : reasons) {
        if (!joined.empty())
            joined += "; ";
        joined += reason;
    }
    return joined;
}

} // namespace

std::string echo_text(const model::ChatRequest& request) {
    std::string text = "Harbrek AI echo mode \u2014 no remote provider was contacted.\n\n";
    const std::string_view question = storage::models::trim(request.user_message);
    if (!question.empty())
        text.append("You asked: ").append(question).append("\n\n");
    if (request.selection) {
        const std::string_view shown = json::first_characters(request.selection->text, echo_selection_max_chars);
        text.append("Context (")
            .append(request.selection->source)
            .append(", ")
            .append(std::to_string(echo_character_count(shown)))
            .append(" chars shown): ")
            .append(echo_trim_end(shown))
            .append("\n\n");
    }
    if (request.host) {
        text.append("Host: ")
            .append(request.host->label.value_or("(unnamed)"))
            .append(" (")
            .append(request.host->address.value_or("?"))
            .append(")\n");
    }
    if (request.selection) {
        const std::uint8_t level = dangerous::classify(request.selection->text);
        if (level != dangerous::harmless) {
            text.append("\nThe selected text looks ")
                .append(level == dangerous::destructive ? "destructive" : "medium")
                .append(". Reasons: ")
                .append(echo_reasons(dangerous::reasons(request.selection->text)))
                .append(".\n");
        }
    }
    text += "\nConfigure a provider in Settings \u2192 Harbrek AI to get real answers.";
    return text;
}

ProviderId EchoProvider::id() const {
    return ProviderId::Echo;
}

std::string_view EchoProvider::label() const {
    return "Echo (offline test)";
}

std::string_view EchoProvider::default_model() const {
    return "echo";
}

std::span<const std::string_view> EchoProvider::available_models() const {
    return echo_models;
}

runtime::Task<Result<void>> EchoProvider::ping() const {
    co_return Result<void>{};
}

runtime::Task<Result<ProviderReply>> EchoProvider::chat(const model::ChatRequest& request, std::stop_token) const {
    co_return ProviderReply{echo_text(request), "echo"};
}

runtime::Task<Result<ProviderReply>> EchoProvider::chat_stream(const model::ChatRequest& request, OnChunk on_chunk,
                                                               std::stop_token stop) const {
    auto reply = co_await chat(request, stop);
    if (!reply)
        co_return reply;
    if (!reply->text.empty())
        (*on_chunk)(ProviderChunk{reply->text, false});
    (*on_chunk)(ProviderChunk{"", true});
    co_return reply;
}

} // namespace services::ai::providers::echo
