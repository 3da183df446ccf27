// The answer of one chat run: its text with the plan cards and proposals taken from it (only ever
// written; JSON form in plan_json.h). It sits with the cards, above the request and proposal
// records of model.h, which know nothing of cards.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/ai/model/model.h"
#include "services/ai/plans/plan.h"

namespace services::ai::model {

// The result of ai_chat_send and the payload of "ai:done". JSON keys: runId, conversationId,
// assistantText, plans, provider, model, memoryProposals, snippetProposal.
struct ChatResponse {
    std::string run_id{};
    std::string conversation_id{};
    std::string assistant_text{};
    std::vector<plan::Plan> plans{};
    std::string provider{};
    std::string model{};
    std::vector<MemoryProposal> memory_proposals{};
    std::optional<SnippetProposal> snippet_proposal{};

    bool operator==(const ChatResponse&) const = default;
};

} // namespace services::ai::model
