// The text a chat run hands the provider as the user's message, rendered from a context pack.
#pragma once

#include <cstddef>
#include <string>

#include "services/ai/model/model.h"

namespace services::ai::context {

// The conversation messages the prompt repeats, and the characters kept of each.
inline constexpr std::size_t prompt_history_messages = 8;
inline constexpr std::size_t prompt_history_characters = 1500;

// Mode, host, session, compare targets with their metadata differences, host notes, memory,
// recent commands, error block, selection, recent output (when it is not the selection again),
// the recent conversation and the question, each under its fixed heading and left out when
// absent. Built from the pack's fields, not its preview sections: the deploy context and the host
// metadata lines are not part of it. Nothing is escaped. Never fails.
std::string render_model_prompt(const model::ContextPack& pack);

} // namespace services::ai::context
