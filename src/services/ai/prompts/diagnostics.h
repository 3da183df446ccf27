// The diagnostic modes' standing orders: ask, explain, fix, plan, analyze (with its kinds), memory,
// and the deploy and follow-up variants; and the checklists the diagnostic probes add per kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace services::ai::model {
struct ChatRequest;
}

namespace services::ai::diagnostics {

// A follow-up of an approved plan card first, then the deploy variants, then by mode; any mode
// without its own text gets the base instruction.
std::string_view system_instruction(const model::ChatRequest& request);

// By analyze kind; an absent or unknown kind ("general") gets the general analyze instruction.
std::string_view analyze_instruction(const std::optional<std::string>& kind);

// The checklist the diagnostic probes hand the model for a probe kind (matched exactly); any other
// kind gets the general guidance.
std::string_view probe_guidance(std::string_view kind);

} // namespace services::ai::diagnostics
