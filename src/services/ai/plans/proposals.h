// The memory entry and the snippet an assistant answer offers beside its plan cards. Nothing is
// stored here: the user accepts a proposal through the ordinary memory and snippet commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/ai/model/model.h"

namespace services::ai::proposals {

// The first memory fence (tag "memory", case matters) whose body is not blank, as one proposal
// with a new id, its first line without leading "#" as the title (none when nothing is left) and
// the given scope; empty when there is none.
std::vector<model::MemoryProposal> extract_memory_proposals(std::string_view answer, std::string_view scope,
                                                            std::optional<std::string> scope_id);

// The first fenced block with no tag or a shell or sql tag, all its lines, named by the answer's
// first "Name:" line (any case; "AI snippet" when absent or blank). None when there is no such
// block or its body is blank; later blocks are not looked at.
std::optional<model::SnippetProposal> extract_snippet_proposal(std::string_view answer);

} // namespace services::ai::proposals
