// The offline echo provider's answer to a chat request: what it was asked, with a note that no
// remote provider was contacted.
#pragma once

#include <string>

namespace services::ai::model {
struct ChatRequest;
}

namespace services::ai::prompts {

// The note, the question (trimmed), the selection (its first 240 characters), the host, a warning
// when the whole selection looks dangerous, and the hint to configure a provider. Nothing else of
// the request is read.
std::string echo_answer(const model::ChatRequest& request);

} // namespace services::ai::prompts
