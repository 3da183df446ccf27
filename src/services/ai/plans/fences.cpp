// The pairing of an answer's fence markers and the block rule applied at each opener.
#include "services/ai/plans/fences.h"

#include <re2/re2.h>

namespace services::ai::fences {

namespace {

// Splits an answer at its fence markers and keeps the blocks a rule accepts. bodies() passes each
// result of pieces() to fenced_body(). The results are views, so the answer's text must outlive
// them.
constexpr std::string_view fence_marker = "```";

} // namespace

std::vector<std::string_view> pieces(std::string_view answer) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (true) {
        const std::size_t opener = answer.find(fence_marker, at);
        if (opener == std::string_view::npos)
            return out;
        const std::size_t start = opener + fence_marker.size();
        const std::size_t closer = answer.find(fence_marker, start);
        if (closer == std::string_view::npos)
            return out;
        out.push_back(answer.substr(start, closer - start));
        // Continues after the closer, so it cannot serve as an opener: "```a```b```c```" gives "a"
        // and "c", not "b".
        at = closer + fence_marker.size();
    }
}

std::optional<std::string_view> fenced_body(std::string_view piece, const re2::RE2& rule) {
    re2::StringPiece body;
    // FullMatch needs at least one capturing group in the rule to fill body, which then points
    // into the piece.
    if (!RE2::FullMatch(re2::StringPiece(piece.data(), piece.size()), rule, &body))
        return std::nullopt;
    return std::string_view(body.data(), body.size());
}

std::vector<std::string_view> bodies(std::string_view answer, const re2::RE2& rule) {
    std::vector<std::string_view> out;
    for (const std::string_view piece : pieces(answer)) {
        if (auto body = fenced_body(piece, rule))
            out.push_back(*body);
    }
    return out;
}

} // namespace services::ai::fences
