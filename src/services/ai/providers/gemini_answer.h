// Reading Google Gemini's generateContent answers: a whole answer's body and one streamed event
// (the same form). Pure functions over the text; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace services::ai::providers::gemini {

// Every part's text of every candidate, in order (parts without text left out), read leniently:
// unknown keys ignored, every key may be absent. Otherwise the reader's description of why the
// body is not such an answer (a null list, or a value of the wrong type).
std::expected<std::vector<std::string>, std::string> answer_texts(std::string_view body);

// The texts of one streamed generateContent event: every part's text of every candidate, in
// order, empty ones left out. None for a payload that is not such an answer.
std::vector<std::string> parse_stream_deltas(std::string_view payload);

} // namespace services::ai::providers::gemini
