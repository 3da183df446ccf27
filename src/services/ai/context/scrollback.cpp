// Recent commands and the error block read from terminal text.
#include "services/ai/context/scrollback.h"

#include <algorithm>
#include <array>
#include <memory>

#include <re2/re2.h>

#include "services/ai/context/joined.h"
#include "services/ai/safety/patterns.h"
#include "storage/models/common.h"
#include "json/utf8.h"

namespace services::ai::scrollback {

namespace {

// Each pattern is compiled once, on first use (the static's initialisation guard makes concurrent
// first callers wait), then only read. RE2's \b knows ASCII word characters only.
const re2::RE2& scrollback_prompt_pattern() {
    static const auto compiled = patterns::compile(R"((?:^|\s)(?:\$|#|%|>)\s*(.+)$)");
    return *compiled;
}

const re2::RE2& scrollback_error_pattern() {
    static const auto compiled = patterns::compile(
        R"((?i)\b(error|failed|failure|fatal|exception|denied|refused|panic|traceback|segmentation fault)\b)");
    return *compiled;
}

// Lines starting with one of these (ASCII case ignored) are commands without a visible prompt.
// "ls" alone has no blank so that "ls" and "lsblk" count too.
constexpr std::array<std::string_view, 12> scrollback_command_words{
    "sudo ", "systemctl ", "docker ", "kubectl ", "npm ", "git ", "curl ", "ssh ", "cd ", "ls", "cat ", "grep ",
};

char scrollback_ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool scrollback_starts_with_word(std::string_view line, std::string_view word) {
    return line.size() >= word.size() && std::equal(word.begin(), word.end(), line.begin(),
                                                    [](char w, char c) { return w == scrollback_ascii_lower(c); });
}

bool scrollback_is_command_line(std::string_view line) {
    return std::ranges::any_of(scrollback_command_words,
                               [line](std::string_view word) { return scrollback_starts_with_word(line, word); });
}

// The command a trimmed, non-empty line shows, or none.
std::optional<std::string_view> scrollback_command_of(std::string_view line) {
    re2::StringPiece after_prompt;
    if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), scrollback_prompt_pattern(), &after_prompt)) {
        const std::string_view command =
            storage::models::trim(std::string_view(after_prompt.data(), after_prompt.size()));
        if (command.empty() || command.size() > command_max_bytes)
            return std::nullopt;
        return command;
    }
    if (line.size() <= command_max_bytes && scrollback_is_command_line(line))
        return line;
    return std::nullopt;
}

} // namespace

std::vector<std::string> extract_recent_commands(std::span<const std::string_view> lines) {
    std::vector<std::string> commands;
    for (auto line = lines.rbegin(); line != lines.rend() && commands.size() < recent_commands_limit; ++line) {
        const std::string_view trimmed = storage::models::trim(*line);
        if (trimmed.empty())
            continue;
        if (const auto command = scrollback_command_of(trimmed))
            commands.emplace_back(*command);
    }
    std::ranges::reverse(commands);
    return commands;
}

std::optional<std::string> extract_error_block(std::span<const std::string_view> lines) {
    const auto first = std::ranges::find_if(lines, [](std::string_view line) {
        return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), scrollback_error_pattern());
    });
    if (first == lines.end())
        return std::nullopt;
    const auto count = std::min<std::size_t>(error_block_max_lines, static_cast<std::size_t>(lines.end() - first));
    const std::string block = context::joined(std::span(first, count), "\n");
    const std::string_view trimmed = storage::models::trim(block);
    if (trimmed.size() < error_block_min_bytes)
        return std::nullopt;
    return std::string(trimmed);
}

ScrollbackInsights analyze_scrollback(std::string_view text) {
    const std::vector<std::string_view> lines = json::split_lines(text);
    return {.recent_commands = extract_recent_commands(lines), .error_block = extract_error_block(lines)};
}

} // namespace services::ai::scrollback
