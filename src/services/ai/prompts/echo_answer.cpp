// The echo provider's answer.
#include "services/ai/prompts/echo_answer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "services/ai/model/model.h"
#include "services/ai/safety/dangerous.h"
#include "storage/models/common.h"
#include "json/utf8.h"

namespace services::ai::prompts {

namespace {

// The most characters of the selection shown.
constexpr std::size_t echo_selection_max_chars = 240;

// The text without trailing Unicode white space.
std::string_view echo_trim_end(std::string_view text) {
    // The arithmetic further down relies on `trim` giving back a view into the characters of
    // `text`, not a copy.
    const std::string_view trimmed = storage::models::trim(text);
    // Blank text leaves nothing to measure from, so the empty result is returned before the
    // pointers are subtracted.
    if (trimmed.empty())
        return text.substr(0, 0);
    // The offset of the trimmed part plus its length is where the trailing blanks begin, and
    // leading blanks stay: "  ab " has offset 2 and length 2, which keeps the first 4 characters,
    // "  ab".
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// The separator goes in front of a reason once something has been joined, so "a" and "b" give "a;
// b" and an empty list gives an empty string.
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

std::string echo_answer(const model::ChatRequest& request) {
    std::string text = "Harbrek AI echo mode \u2014 no remote provider was contacted.\n\n";
    const std::string_view question = storage::models::trim(request.user_message);
    if (!question.empty())
        text.append("You asked: ").append(question).append("\n\n");
    if (request.selection) {
        // The count reported is taken before the trailing blanks are cut: a selection of "ls" and
        // a newline says 3 chars shown, though only "ls" appears.
        const std::string_view shown = json::first_characters(request.selection->text, echo_selection_max_chars);
        text.append("Context (")
            .append(request.selection->source)
            .append(", ")
            .append(std::to_string(json::character_count(shown)))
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
        // Judged on the full selection rather than on the part shown, so the warning can concern
        // text beyond the cut.
        const std::uint8_t level = dangerous::classify(request.selection->text);
        // A level that is neither harmless nor destructive is worded as "medium".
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

} // namespace services::ai::prompts
