// services/ai/tools: the chat run's tools and what they hand the model.
//
// The chat run's tools: what one tool call gives the model.
#pragma once

#include <string>

namespace services::ai::tools::executor {

// One tool result handed to the model: the tool's name and its output text.
struct ToolResult {
    std::string name{};
    std::string output{};

    bool operator==(const ToolResult&) const = default;
};

} // namespace services::ai::tools::executor
