/*
 * Sorts a tool into a risk class by splitting its name and description into lower-case words and
 * looking those up in two fixed word lists, and splits a qualified tool name back into server id
 * and tool name. Both entry points are pure functions of their arguments and share no mutable
 * state. The order of the lookups matters: a changing word outranks a reading word, and a text
 * with neither falls to the class that needs approval.
 */
#include "services/mcp/policy.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <vector>

namespace services::mcp::policy {

namespace {

// Whole words only: "thread" holds no "read" and "target" no "get".
constexpr std::array<std::string_view, 10> read_words = {"get",      "list",  "read", "fetch", "search",
                                                         "describe", "query", "show", "view",  "inspect"};
constexpr std::array<std::string_view, 7> mutate_words = {"delete", "remove", "write", "create",
                                                          "update", "deploy", "push"};

constexpr std::string_view qualified_prefix = "mcp_";
constexpr std::string_view qualified_separator = "__";

// Plain range checks instead of std::islower and its kin, so the result does not depend on the
// locale and a negative char from a UTF-8 byte is harmless.
bool is_ascii_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_ascii_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_alnum(char c) {
    return is_ascii_lower(c) || is_ascii_upper(c) || is_ascii_digit(c);
}
char ascii_lower(char c) {
    return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lower-cased words: a break at every byte that is not an ASCII letter or digit (non-ASCII bytes
// included) and between a lower-case letter or digit and a capital, so "getUser" is "get user"
// while "GETUSER" stays one word.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    char previous = '\0';
    for (const char c : text) {
        if (!is_ascii_alnum(c)) {
            if (!word.empty())
                words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is built.
            word.clear();
            previous = '\0';
            continue;
        }
        // "getHTTPUrl2Go" gives "get", "httpurl2" and "go": the H follows a lower-case letter and
        // the G a digit, while the U follows a capital and so opens no new word.
        if (is_ascii_upper(c) && (is_ascii_lower(previous) || is_ascii_digit(previous)) && !word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
        word.push_back(ascii_lower(c));
        previous = c;
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

template <std::size_t N>
bool holds_any(const std::vector<std::string>& words, const std::array<std::string_view, N>& wanted) {
    return std::ranges::any_of(words, [&](const std::string& word) {
        return std::ranges::find(wanted, std::string_view(word)) != wanted.end();
    });
}

} // namespace

// The returned risk_class views a string literal, so it stays valid after the arguments are gone.
// Name and description count equally: "list_files" described as "List or create files" is
// "mutate", because "create" is found before "list" is looked for.
ToolRisk classify_tool_risk(std::string_view name, std::optional<std::string_view> description) {
    auto words = words_of(name);
    if (description) {
        auto description_words = words_of(*description);
        words.insert(words.end(), std::make_move_iterator(description_words.begin()),
                     std::make_move_iterator(description_words.end()));
    }
    // A tool that both reads and changes something needs approval.
    if (holds_any(words, mutate_words))
        return {.risk_class = "mutate", .requires_approval = true};
    if (holds_any(words, read_words))
        return {.risk_class = "read", .requires_approval = false};
    // Reached when neither list matches, as for "ping" without a description; an unknown tool
    // therefore needs approval.
    return {.risk_class = "external_network", .requires_approval = true};
}

std::optional<std::pair<std::string, std::string>> parse_qualified_name(std::string_view qualified) {
    if (!qualified.starts_with(qualified_prefix))
        return std::nullopt;
    const std::string_view rest = qualified.substr(qualified_prefix.size());
    // The first "__" ends the id, so later ones stay in the tool name: "mcp_ab__get__user" gives
    // "ab" and "get__user".
    const auto separator = rest.find(qualified_separator);
    if (separator == std::string_view::npos)
        return std::nullopt;
    const std::string_view server_id = rest.substr(0, separator);
    const std::string_view tool_name = rest.substr(separator + qualified_separator.size());
    // "mcp___x" has an empty id and "mcp_ab__" an empty tool name; neither is accepted.
    if (server_id.empty() || tool_name.empty())
        return std::nullopt;
    return std::pair{std::string(server_id), std::string(tool_name)};
}

} // namespace services::mcp::policy
