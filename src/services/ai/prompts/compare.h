// The compare mode's standing orders, by what is compared.
#pragma once

#include <string_view>

namespace services::ai::model {
struct ChatRequest;
}

namespace services::ai::compare {

// A follow-up of an approved probe first, then by compare kind ("servers" when absent).
std::string_view system_instruction(const model::ChatRequest& request);

} // namespace services::ai::compare
