// The model-list fetch and its wire records.
#include "services/ai/providers/model_listing.h"

#include <algorithm>
#include <utility>

#include "net/status.h"
#include "services/ai/providers/call.h"
#include "services/ai/providers/http_error.h"
#include "json/json.h"

namespace services::ai::providers {

namespace {

// The model lists on the wire: OpenAI's, an OpenAI-compatible server's and OpenRouter's share one
// shape, Anthropic's has its own name for the same one.
struct ListedOpenAiModelEntry {
    // The id is all that is declared of an entry, because the listing returns nothing else.
    std::string id;
};
struct ListedOpenAiModelsResponse {
    std::vector<ListedOpenAiModelEntry> data;
};
struct ListedAnthropicModelEntry {
    std::string id;
};
struct ListedAnthropicModelsResponse {
    std::vector<ListedAnthropicModelEntry> data;
};

} // namespace

} // namespace services::ai::providers

namespace listing_wire = services::ai::providers;

// A specialization must stand in a namespace that encloses its template, so the providers
// namespace is closed above and reopened below. The codecs come before listed_ids, whose decoding
// relies on them.
template <>
struct json::Codec<listing_wire::ListedOpenAiModelEntry> : json::RecordCodec<listing_wire::ListedOpenAiModelEntry> {
    static constexpr std::string_view record_name = "OpenAiModelEntry";
    static constexpr auto fields = std::tuple{json::field("id", &listing_wire::ListedOpenAiModelEntry::id)};
};
// Its "data" field holds the entries whose codec is specialized just above, so keep that order.
template <>
struct json::Codec<listing_wire::ListedOpenAiModelsResponse>
    : json::RecordCodec<listing_wire::ListedOpenAiModelsResponse> {
    static constexpr std::string_view record_name = "OpenAiModelsResponse";
    static constexpr auto fields = std::tuple{json::field("data", &listing_wire::ListedOpenAiModelsResponse::data)};
};
// Reads the same "id" key as the OpenAI entry, under its own record name.
template <>
struct json::Codec<listing_wire::ListedAnthropicModelEntry>
    : json::RecordCodec<listing_wire::ListedAnthropicModelEntry> {
    static constexpr std::string_view record_name = "AnthropicModelEntry";
    static constexpr auto fields = std::tuple{json::field("id", &listing_wire::ListedAnthropicModelEntry::id)};
};
template <>
struct json::Codec<listing_wire::ListedAnthropicModelsResponse>
    : json::RecordCodec<listing_wire::ListedAnthropicModelsResponse> {
    static constexpr std::string_view record_name = "AnthropicModelsResponse";
    static constexpr auto fields = std::tuple{json::field("data", &listing_wire::ListedAnthropicModelsResponse::data)};
};

namespace services::ai::providers {

namespace {

// The ids of the body's entries that pass `keep`, or the reader's description of why the body is
// not such a list.
template <class Response>
std::expected<std::vector<std::string>, std::string> listed_ids(std::string_view body,
                                                                const std::function<bool(std::string_view)>& keep) {
    // Fails in two stages, first for text that isn't JSON and then for JSON of another shape;
    // either way only the message is passed on.
    auto parsed = json::parse(body);
    if (!parsed)
        return std::unexpected(std::move(parsed.error().message));
    auto decoded = json::decode<Response>(*parsed);
    if (!decoded)
        return std::unexpected(std::move(decoded.error().message));
    std::vector<std::string> ids;
    // A mutable reference, so that an accepted id can be moved out; `keep` has to see it before
    // the move. `keep` must hold a function, since calling an empty std::function throws.
    for (auto& entry : decoded->data) {
        if (keep(entry.id))
            ids.push_back(std::move(entry.id));
    }
    return ids;
}

} // namespace

runtime::Task<Result<std::vector<std::string>>> fetch_model_ids(Endpoints endpoints, net::Request request,
                                                                ListingShape shape, ListingWords words,
                                                                std::function<bool(std::string_view id)> keep,
                                                                std::stop_token stop) {
    // The parameters are taken by value, so the coroutine has its own copies across this
    // suspension.
    auto sent = co_await send_whole(endpoints, std::move(request), words.request_failed, words.parse_failed, stop);
    if (!sent)
        co_return std::unexpected(std::move(sent).error());
    // Checked before the body is decoded, so that a refused request is reported with its status
    // and not as a parse failure.
    if (sent->status < 200 || sent->status > 299) {
        co_return std::unexpected(
            AppError::setup(std::string(words.returned) + net::status_text(sent->status) + ": " +
                            http_error::truncate_body(sent->body, http_error::error_body_max_bytes)));
    }
    // Any shape other than OpenAi is read with the Anthropic records, so a new shape needs its own
    // branch here.
    auto ids = shape == ListingShape::OpenAi ? listed_ids<ListedOpenAiModelsResponse>(sent->body, keep)
                                             : listed_ids<ListedAnthropicModelsResponse>(sent->body, keep);
    // The reader's description goes through the redaction of the sent keys before it becomes part
    // of the error.
    if (!ids)
        co_return std::unexpected(
            AppError::setup(std::string(words.parse_failed) + sent->sent_keys.redact(ids.error())));
    // Sorting must come first because unique only drops equal neighbours: "b", "a", "b" becomes
    // "a", "b", "b" and then "a", "b". The server's own order is lost.
    std::ranges::sort(*ids);
    const auto repeated = std::ranges::unique(*ids);
    // unique only gathers the kept ids at the front and returns the leftover tail, which is
    // removed here.
    ids->erase(repeated.begin(), repeated.end());
    // Also reached when the server listed models but `keep` refused each of them, so a successful
    // result holds at least one id.
    if (ids->empty())
        co_return std::unexpected(AppError::setup(std::string(words.empty)));
    co_return std::move(*ids);
}

} // namespace services::ai::providers
