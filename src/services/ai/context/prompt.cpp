// The provider prompt of a chat request.
#include "services/ai/context/prompt.h"

#include <algorithm>
#include <string_view>

#include "services/ai/context/joined.h"
#include "services/ai/prompts/compare.h"
#include "storage/models/common.h"
#include "json/utf8.h"

namespace services::ai::context {

namespace {

constexpr std::string_view prompt_fence = "```\n";

// The line feed after the body puts the closing fence on a line of its own even when the body ends
// without one. Heading "Likely error block" and body "x" give a blank line, "Likely error block:",
// the fence, "x" and the fence again.
void prompt_fenced(std::string& text, std::string_view heading, std::string_view body) {
    text.append("\n").append(heading).append(":\n").append(prompt_fence).append(body).append("\n").append(prompt_fence);
}

// "B" for the first compare target, "C" for the second, and on past "Z" without a stop.
std::string prompt_target_letter(std::size_t index) {
    std::string letter;
    // Index 0 gives "B", 24 gives "Z" and 25 gives "[". Encoding the sum as a code point keeps the
    // text valid UTF-8 from index 62 on, where it leaves ASCII.
    json::append_utf8(letter, static_cast<char32_t>('B' + index));
    return letter;
}

// "A" is reserved for the pack's own host, so the targets start at "B" even when there is none.
void prompt_compare_targets(std::string& text, const model::ContextPack& pack) {
    text += "\nCompare targets:\n";
    if (pack.host)
        text.append(compare::format_host_block("Host A (session/active)", *pack.host)).append("\n");
    for (std::size_t index = 0; index < pack.compare_targets.size(); ++index) {
        const std::string heading = "Host " + prompt_target_letter(index) + " (compare)";
        text.append(compare::format_host_block(heading, pack.compare_targets[index])).append("\n");
    }
    // The differences need host A on one side, so without it the section ends after the host
    // blocks.
    if (!pack.host)
        return;
    text += "Metadata diffs (Host A vs each compare target):\n";
    // Walks the targets by the same index as the blocks above, which keeps each letter on the same
    // host in both lists.
    for (std::size_t index = 0; index < pack.compare_targets.size(); ++index) {
        text.append("vs Host ").append(prompt_target_letter(index)).append(":\n");
        for (const std::string& line : compare::metadata_diff(*pack.host, pack.compare_targets[index]))
            text.append("- ").append(line).append("\n");
    }
}

} // namespace

// Appends the parts in a fixed order with the question last. Only the conversation history is cut
// to a size here; the other texts go in at the length the pack holds.
std::string render_model_prompt(const model::ContextPack& pack) {
    std::string text = "Mode: " + pack.mode + "\n";
    if (pack.host) {
        const model::ContextHost& host = *pack.host;
        // Absent values get placeholders so the line keeps its shape: a host with no label,
        // address or port reads "Host: (unnamed) <?> port 22", 22 being the usual SSH port.
        text.append("Host: ")
            .append(host.label.value_or("(unnamed)"))
            .append(" <")
            .append(host.address.value_or("?"))
            .append("> port ")
            .append(std::to_string(host.port.value_or(22)))
            .append("\n");
        if (host.group)
            text.append("Group: ").append(*host.group).append("\n");
        if (!host.tags.empty())
            text.append("Tags: ").append(joined(host.tags, ", ")).append("\n");
    }
    if (pack.session)
        text.append("Session: kind=")
            .append(pack.session->kind)
            .append(" title=")
            .append(pack.session->title.value_or("?"))
            .append("\n");
    if (!pack.compare_targets.empty())
        prompt_compare_targets(text, pack);
    if (pack.host_notes)
        text.append("Host notes:\n").append(*pack.host_notes).append("\n");
    if (!pack.memory_hits.empty()) {
        text += "\nInfrastructure memory:\n";
        for (const memory::MemoryHit& hit : pack.memory_hits)
            text.append("- [")
                .append(hit.title.value_or("Memory"))
                .append("] ")
                .append(storage::models::trim(hit.body))
                .append("\n");
    }
    if (!pack.recent_commands.empty()) {
        text += "\nRecent commands (heuristic):\n";
        for (const std::string& command : pack.recent_commands)
            text.append("- ").append(command).append("\n");
    }
    if (pack.error_block)
        prompt_fenced(text, "Likely error block", *pack.error_block);
    if (pack.selection)
        prompt_fenced(text, pack.selection->source, pack.selection->text);
    // Only an exact match counts as a repeat; if the two texts differ by one byte, both are
    // written.
    if (pack.recent_output && !(pack.selection && pack.selection->text == *pack.recent_output))
        prompt_fenced(text, "Recent output (truncated)", *pack.recent_output);
    if (!pack.history.empty()) {
        text += "\nConversation thread (recent, truncated):\n";
        // The min keeps the unsigned subtraction from wrapping when the history is short: 3
        // messages skip 0, 11 messages skip the 3 oldest.
        const std::size_t skipped = pack.history.size() - std::min(pack.history.size(), prompt_history_messages);
        for (auto message = pack.history.begin() + static_cast<std::ptrdiff_t>(skipped); message != pack.history.end();
             ++message)
            text.append(message->role)
                .append(": ")
                .append(json::first_characters(message->content, prompt_history_characters))
                .append("\n");
    }
    text.append("\nUser question:\n").append(pack.user_message);
    return text;
}

} // namespace services::ai::context
