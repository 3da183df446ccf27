// The tool table, indexed by tool id.
#include "services/ai/tools/registry.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace services::ai::tools::registry {

namespace {

using model::RiskClass;

// Entries must stand in the order of the ToolId numbers, since tool_spec uses the number as the
// index. A new tool needs its enumerator, its entry at that position and a larger array size.
constexpr std::array<ToolSpec, 6> tool_table = {{
    {ToolId::TerminalReadScrollback, "terminal_read_scrollback",
     "Read recent terminal output already attached to context.", RiskClass::Read, false},
    {ToolId::TerminalReadSelection, "terminal_read_selection",
     "Read the user's terminal selection or focused scrollback window.", RiskClass::Read, false},
    {ToolId::TerminalExecuteCommand, "terminal_execute_command",
     "Run an approved shell command on the focused SSH/local session.", RiskClass::Execute, true},
    {ToolId::HostReadMetadata, "host_read_metadata", "Read host label, address, group, and tags from Harbrek metadata.",
     RiskClass::Read, false},
    {ToolId::MemorySearch, "memory_search", "Search infrastructure memory entries scoped to the active host.",
     RiskClass::Read, false},
    {ToolId::LogReadTail, "log_read_tail", "Propose tail/grep commands for logs (requires Plan Card approval).",
     RiskClass::Execute, true},
}};

// Runs at compile time. MemorySearch is 4, so its entry has to be at index 4; swapping two entries
// stops the build.
constexpr bool table_is_indexed_by_id() {
    for (std::size_t index = 0; index < tool_table.size(); ++index) {
        if (static_cast<std::size_t>(tool_table[index].id) != index)
            return false;
    }
    return true;
}
static_assert(table_is_indexed_by_id(), "tool_spec() looks an entry up by its id's number");

} // namespace

// The bounds check of at() throws std::out_of_range for a number beyond the table, such as one
// cast from a stored value.
const ToolSpec& tool_spec(ToolId id) {
    return tool_table.at(static_cast<std::size_t>(id));
}

// Compares the name of each entry in turn. The pointer refers to the static table, so it stays
// valid and must not be freed.
const ToolSpec* tool_by_name(std::string_view name) {
    const auto found = std::ranges::find(tool_table, name, &ToolSpec::name);
    return found == tool_table.end() ? nullptr : &*found;
}

} // namespace services::ai::tools::registry
