// services/ai/prompts: the mode instruction texts and the prompt built above the providers.
//
// The instruction each network provider sends with a request, and the user text built from a
// request's structured fields.
#pragma once

#include <string>
#include <string_view>

namespace services::ai::model {
struct ChatRequest;
}

namespace services::ai::providers {

// By mode: MCP, timeline, docs search and incident report have texts of their own, compare and
// generate their modules' choice, every other mode the diagnostic choice. Modes compare exactly.
std::string_view system_instruction_for(const model::ChatRequest& request);

} // namespace services::ai::providers

namespace services::ai::providers::openai {

// "Mode: <mode>\n", then the host, session, selection and recent output lines each when present,
// then "\nUser question:\n" and the question. Nothing is shortened.
std::string compose_user_prompt(const model::ChatRequest& request);

} // namespace services::ai::providers::openai
