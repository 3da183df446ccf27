// The assistant's built-in tools: four that read what the chat context already holds and run
// without asking, and two that only name actions a plan card proposes for the user's approval.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/ai/plans/plan.h"

namespace services::ai::tools::registry {

// Stored as its number.
enum class ToolId : std::uint8_t {
    TerminalReadScrollback = 0,
    TerminalReadSelection = 1,
    TerminalExecuteCommand = 2,
    HostReadMetadata = 3,
    MemorySearch = 4,
    LogReadTail = 5,
};

// One entry of the fixed tool table. `name` is what the model and the page see.
struct ToolSpec {
    ToolId id;
    std::string_view name;
    std::string_view description;
    model::RiskClass risk_class;
    bool requires_approval;
};

// The entry of the id; every id has one.
const ToolSpec& tool_spec(ToolId id);

// The entry whose name equals the text byte for byte (case matters), or null.
const ToolSpec* tool_by_name(std::string_view name);

} // namespace services::ai::tools::registry
