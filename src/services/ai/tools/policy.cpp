// The tools of each chat mode.
#include "services/ai/tools/policy.h"

#include <algorithm>
#include <array>

namespace services::ai::tools::policy {

namespace {

using registry::ToolId;

constexpr std::array conversation_tools = {ToolId::TerminalReadScrollback, ToolId::TerminalReadSelection,
                                           ToolId::HostReadMetadata, ToolId::MemorySearch};
// The conversation tools plus LogReadTail, which the registry marks as needing approval.
constexpr std::array plan_tools = {ToolId::TerminalReadScrollback, ToolId::TerminalReadSelection,
                                   ToolId::HostReadMetadata, ToolId::MemorySearch, ToolId::LogReadTail};
constexpr std::array memory_tools = {ToolId::HostReadMetadata, ToolId::MemorySearch};
constexpr std::array explain_tools = {ToolId::TerminalReadScrollback, ToolId::TerminalReadSelection,
                                      ToolId::HostReadMetadata};
// Every tool: the diagnostic modes may propose log tails and commands.
constexpr std::array diagnostic_tools = {
    ToolId::TerminalReadScrollback, ToolId::TerminalReadSelection, ToolId::HostReadMetadata,
    ToolId::MemorySearch,           ToolId::LogReadTail,           ToolId::TerminalExecuteCommand};
// No terminal text here: this mode gets the host's metadata and nothing else.
constexpr std::array generate_tools = {ToolId::HostReadMetadata};
constexpr std::array default_tools = {ToolId::TerminalReadScrollback, ToolId::HostReadMetadata};

} // namespace

// The spans view constexpr arrays at namespace scope, so a caller may keep one for as long as it
// likes. A new mode needs a branch here, or it silently gets default_tools.
std::span<const ToolId> allowed_tool_ids(std::string_view mode) {
    if (mode == "ask" || mode == "mcp")
        return conversation_tools;
    if (mode == "plan")
        return plan_tools;
    if (mode == "memory")
        return memory_tools;
    if (mode == "explain")
        return explain_tools;
    if (mode == "fix" || mode == "analyze" || mode == "compare")
        return diagnostic_tools;
    if (mode == "generate")
        return generate_tools;
    // Reached by unknown modes and by different spelling: "Plan" lands here, not in plan_tools,
    // and so loses LogReadTail.
    return default_tools;
}

// Searches the mode's list, so both functions agree by construction. For example, "memory" with
// MemorySearch is true, and "memory" with LogReadTail is false. An unknown mode is not refused
// outright but judged by the default list.
bool is_allowed(std::string_view mode, ToolId id) {
    const auto ids = allowed_tool_ids(mode);
    return std::ranges::find(ids, id) != ids.end();
}

} // namespace services::ai::tools::policy
