// services/ai/context: the context pack of a chat request, its preview and its provider prompt.
//
// Scrollback analysis: the shell commands the user ran last and the first error shown, guessed
// from plain terminal text (no shell integration). Pure functions; the two patterns are compiled
// once per process and then only read, so any task may call them at once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace services::ai::scrollback {

// The most commands kept, the longest command in bytes, and the lines of an error block.
inline constexpr std::size_t recent_commands_limit = 5;
inline constexpr std::size_t command_max_bytes = 240;
inline constexpr std::size_t error_block_max_lines = 20;
// A shorter block ("fatal" alone) says nothing worth a section.
inline constexpr std::size_t error_block_min_bytes = 8;

struct ScrollbackInsights {
    // At most recent_commands_limit, oldest first.
    std::vector<std::string> recent_commands{};
    // At most error_block_max_lines lines from the first error line, trimmed.
    std::optional<std::string> error_block{};

    bool operator==(const ScrollbackInsights&) const = default;
};

// The text's lines (split at line feeds, a carriage return before a feed dropped) analysed.
ScrollbackInsights analyze_scrollback(std::string_view text);

// From the last line up: a trimmed line after a prompt sign ("$", "#", "%" or ">" at its start or
// after white space) gives what follows the sign, trimmed; a line without one that starts with a
// known command word ("sudo ", "git ", "ls", ...; ASCII case ignored) gives itself as written.
// Either must be 1 to command_max_bytes bytes. Oldest first.
std::vector<std::string> extract_recent_commands(std::span<const std::string_view> lines);

// The first line naming an error (error, failed, fatal, denied, ... as a whole word, any case) and
// the lines after it, error_block_max_lines in all, joined and trimmed; none when no line names one
// or the block is shorter than error_block_min_bytes.
std::optional<std::string> extract_error_block(std::span<const std::string_view> lines);

} // namespace services::ai::scrollback
