// The fenced code blocks of an assistant answer: its ``` markers paired in order, and the tag and
// body rule of one block.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace services::ai::fences {

// The block rules, matched against one piece (see pieces) as a whole; the first group is the body.
// No tag or one of the listed tags (case matters), any white space, a line feed, then a body whose
// first character is not a line feed. Compile them through patterns::compile.
// A proposed shell command: bash, sh, shell or console.
inline constexpr std::string_view command_fence_rule = R"((?s)(?:bash|sh|shell|console)?\s*\n([^\n][\s\S]*))";
// A proposed snippet: the command tags and sql.
inline constexpr std::string_view snippet_fence_rule = R"((?s)(?:bash|sh|shell|sql|console)?\s*\n([^\n][\s\S]*))";

// The answer's ``` markers taken from left to right without overlap and paired in order (opener,
// closer, opener, ...): for each pair the text between the opener's backticks and the closer's,
// tag included, as a view into the answer. A last opener without a closer gives nothing, so the
// closer of a block with any tag never opens the next one.
std::vector<std::string_view> pieces(std::string_view answer);

// The first group of the rule when the rule matches the whole piece; otherwise nothing.
std::optional<std::string_view> fenced_body(std::string_view piece, const re2::RE2& rule);

// The bodies of the answer's blocks the rule accepts, in order (untrimmed).
std::vector<std::string_view> bodies(std::string_view answer, const re2::RE2& rule);

} // namespace services::ai::fences
