// Reading Google Gemini's generateContent answers, whole or one streamed event.
#include "services/ai/providers/gemini_answer.h"

#include <utility>

#include "json/json.h"

namespace services::ai::providers::gemini {

namespace {

// What the answer says, read leniently: unknown keys ignored, every key may be absent; a null
// list, or a value of the wrong type, does not decode. Parts without text are left out.
json::Decoded<std::vector<std::string>> gemini_answer_texts(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed)
        return std::unexpected(parsed.error());
    const json::Value& answer = *parsed;
    // A body that is valid JSON but not an object is an error, not an answer without texts.
    if (!answer.is_object())
        return std::unexpected(json::invalid_type(answer, "struct GenerateResponse"));
    std::vector<std::string> texts;
    const auto candidates = answer.find("candidates");
    // An absent list is a success with no texts, which callers can't tell from a list without any.
    if (candidates == answer.end())
        return texts;
    if (!candidates->is_array())
        return std::unexpected(json::invalid_type(*candidates, "a sequence"));
    for (const json::Value& candidate : *candidates) {
        if (!candidate.is_object())
            return std::unexpected(json::invalid_type(candidate, "struct Candidate"));
        const auto content = candidate.find("content");
        // Null content counts as absent, while a null "candidates" or "parts" fails its array
        // check.
        if (content == candidate.end() || content->is_null())
            continue;
        if (!content->is_object())
            return std::unexpected(json::invalid_type(*content, "struct CandidateContent"));
        const auto parts = content->find("parts");
        if (parts == content->end())
            continue;
        if (!parts->is_array())
            return std::unexpected(json::invalid_type(*parts, "a sequence"));
        for (const json::Value& part : *parts) {
            // One malformed part rejects the whole answer: [{"text":"a"}, 5] gives the error and
            // drops the "a" already collected.
            if (!part.is_object())
                return std::unexpected(json::invalid_type(part, "struct CandidatePart"));
            const auto text = part.find("text");
            if (text == part.end() || text->is_null())
                continue;
            if (!text->is_string())
                return std::unexpected(json::invalid_type(*text, "a string"));
            // Empty strings are kept here; parse_stream_deltas removes them for its own caller.
            texts.push_back(text->get<std::string>());
        }
    }
    return texts;
}

} // namespace

// Passes on the message alone, so callers don't depend on the JSON reader's error type.
std::expected<std::vector<std::string>, std::string> answer_texts(std::string_view body) {
    auto texts = gemini_answer_texts(body);
    if (!texts)
        return std::unexpected(std::move(texts.error().message));
    return std::move(*texts);
}

// An unreadable payload and one without texts both give an empty list, so a caller can't tell them
// apart.
std::vector<std::string> parse_stream_deltas(std::string_view payload) {
    auto texts = gemini_answer_texts(payload);
    if (!texts)
        return {};
    // Otherwise an empty text would reach the chunk callback as a chunk with nothing in it.
    std::erase_if(*texts, [](const std::string& text) { return text.empty(); });
    return std::move(*texts);
}

} // namespace services::ai::providers::gemini
