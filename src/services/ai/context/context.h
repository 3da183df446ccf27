// The context pack of one chat request: what the user allowed the assistant to see, every free
// text redacted, ranked into titled sections and trimmed to the settings' budget, with the preview
// the user is shown. Building reads the catalogue, memory and deploy profiles and writes nothing
// but the last-used time of the memory notes it picked; it never calls a provider.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/model/model.h"
#include "services/ai/store/store_settings.h"

namespace storage {
class Pool;
}

namespace services::ai::context {

// A budget below this is raised to it: less would leave no room for the question and its host.
inline constexpr std::uint32_t minimum_context_budget = 4000;
// Sections at or below this priority may be dropped to meet the budget (only "RECENT OUTPUT").
inline constexpr std::uint8_t droppable_priority = 3;

// One titled piece of the pack as the preview shows it. A higher priority survives trimming longer.
struct ContextSection {
    std::string title{};
    std::string body{};
    std::uint8_t priority = 0;

    bool operator==(const ContextSection&) const = default;
};

// Drops blank sections, then, while the bodies (counted in UTF-8 bytes) exceed the budget, whole
// droppable sections, lowest priority first. Bodies are never cut, so the result may still exceed
// the budget. Highest priority first, creation order kept among equals.
std::vector<ContextSection> trim_to_budget(std::vector<ContextSection> sections, std::size_t budget);

// The selection with the same source and its text redacted; adds the redaction's findings to the
// count.
std::optional<model::ContextSelection> redact_selection(const std::optional<model::ContextSelection>& selection,
                                                        std::size_t& redaction_count);

// "label=", "address=", "port=", "user=", "group=", "tags=" (joined with ",") and "auth_method="
// lines for the fields the request's host has, each ending in a line feed; empty without a host.
std::string render_host_metadata(const model::ChatRequest& request);

// One line per hit: "[title] body" ("Memory" for a hit without a title, the body trimmed).
std::string render_memory(const std::vector<memory::MemoryHit>& hits);

// "Mode: …", "Layers: …", each kept section as "[TITLE]" and its body, and the redaction note
// when anything was redacted.
std::string render_preview(const model::ContextPack& pack, const std::vector<ContextSection>& sections);

// The pack of one request. Fails only when memory or the compare targets' hosts cannot be read
// (their error, unchanged); an unknown host, a deploy context that cannot be built or a failed
// last-used stamp just leave that material out.
runtime::Task<Result<model::ContextPack>> build(std::shared_ptr<storage::Pool> pool, model::ChatRequest request,
                                                store::AiSettings settings);

} // namespace services::ai::context
