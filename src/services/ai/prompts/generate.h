// The generate mode's standing orders, by what is generated.
#pragma once

#include <string_view>

namespace services::ai::model {
struct ChatRequest;
}

namespace services::ai::generate {

// By generate kind ("command" when absent); follow-ups and deploy profiles play no part.
std::string_view system_instruction(const model::ChatRequest& request);

} // namespace services::ai::generate
