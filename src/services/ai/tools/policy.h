// Which built-in tools each chat mode may use.
#pragma once

#include <span>
#include <string_view>

#include "services/ai/tools/registry.h"

namespace services::ai::tools::policy {

// The tools of the mode, in order. The mode is matched exactly (case matters); any other text,
// the empty one included, gets terminal_read_scrollback and host_read_metadata.
std::span<const registry::ToolId> allowed_tool_ids(std::string_view mode);

bool is_allowed(std::string_view mode, registry::ToolId id);

} // namespace services::ai::tools::policy
