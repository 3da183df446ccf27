// Plan cards from an assistant answer: one card per proposed shell block, bound to the session the
// question was asked from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"
#include "services/ai/model/model.h"
#include "services/ai/plans/plan.h"

namespace services::ai::plan {

// The cards of one answer in block order, possibly none. Blocks are the answer's fences tagged
// bash, sh, shell or console (or untagged), paired in order; a card runs the block's first line.
// Modes "analyze", "plan" and "fix", and "compare" with two or more compare targets, give a card
// per block; every other mode only the first. The cards share one group id and one creation time
// (0 when the clock fails); they name the pack's host and compare targets when those make two or
// more distinct hosts. Never fails; reads nothing but the clock (the process-wide one until a
// caller that holds the pool passes the pool's).
std::vector<Plan> extract_command_plans(std::string_view answer, const std::string& conversation_id,
                                        const std::string& run_id, const model::ContextPack& pack,
                                        const runtime::Clock& clock = runtime::default_clock());

} // namespace services::ai::plan
