// EchoProvider.
#include "services/ai/providers/echo.h"

#include <utility>

namespace services::ai::providers::echo {

// Replays the request's own last text as the reply, so nothing leaves the process. chat_stream
// awaits chat and passes the finished reply to the callback, which keeps the choice of text in one
// place.
ProviderId EchoProvider::id() const {
    return ProviderId::Echo;
}

runtime::Task<Result<void>> EchoProvider::ping() const {
    co_return Result<void>{};
}

runtime::Task<Result<ProviderReply>> EchoProvider::chat(const ProviderRequest& request, std::stop_token) const {
    // back() needs at least one message, so a request without messages is answered with empty
    // text.
    std::string text = request.messages.empty() ? std::string() : request.messages.back().text;
    co_return ProviderReply{std::move(text), std::string(default_model())};
}

runtime::Task<Result<ProviderReply>> EchoProvider::chat_stream(const ProviderRequest& request, OnChunk on_chunk,
                                                               std::stop_token stop) const {
    auto reply = co_await chat(request, stop);
    if (!reply)
        co_return reply;
    // For "hi" the callback gets "hi" and then the final chunk; for an empty reply, the final
    // chunk alone.
    if (!reply->text.empty())
        (*on_chunk)(ProviderChunk{reply->text, false});
    (*on_chunk)(ProviderChunk{"", true});
    co_return reply;
}

runtime::Task<Result<std::vector<std::string>>> EchoProvider::list_models(std::stop_token) const {
    co_return std::vector<std::string>(available_models().begin(), available_models().end());
}

} // namespace services::ai::providers::echo
