// Building the context pack: redaction, scrollback analysis, memory, compare targets, the deploy
// context, the budget and the preview.
#include "services/ai/context/context.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "services/ai/context/joined.h"
#include "services/ai/context/multihost.h"
#include "services/ai/context/scrollback.h"
#include "services/ai/knowledge/memory.h"
#include "services/ai/safety/redact.h"
#include "services/deploy/context.h"
#include "services/deploy/profiles.h"
#include "storage/models/common.h"
#include "storage/models/host.h"
#include "storage/repositories/hosts.h"

namespace services::ai::context {

namespace {

// Builds the context pack that the model prompt is made from. Request texts are redacted first,
// then the output is analyzed, memory is searched and hosts are looked up; the results become
// prioritized sections, which trim_to_budget cuts to size before the preview is rendered. A layer
// list and a redaction count run through build and grow with each source. Lookups of the saved
// host and the deploy profile may fail without harm, while a failure in memory or compare targets
// ends the build. The titles below both name a section and find it again after trimming.
constexpr std::string_view context_recent_output_title = "RECENT OUTPUT";
constexpr std::string_view context_host_notes_title = "HOST NOTES";
constexpr std::string_view context_redaction_note = "(replaced obvious secrets with [redacted:*] placeholders)";

bool context_is_blank(std::string_view text) {
    return storage::models::trim(text).empty();
}

// The text without trailing Unicode white space.
std::string_view context_trim_end(std::string_view text) {
    // Relies on trim returning a view into the same text, so the distance between the two starts
    // is the leading white space. For "  ab \n" that is 2, plus the trimmed size 2, which keeps
    // the first four characters, "  ab". Blank text returns earlier and needs no such arithmetic.
    const std::string_view trimmed = storage::models::trim(text);
    if (trimmed.empty())
        return {};
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// Tells whether a section survived the budget: its body if it is still in the list, nothing if it
// was blank or dropped.
std::optional<std::string> context_kept_body(const std::vector<ContextSection>& sections, std::string_view title) {
    const auto found = std::ranges::find(sections, title, &ContextSection::title);
    if (found == sections.end())
        return std::nullopt;
    return found->body;
}

// The deploy context text of the profile; any failure leaves none.
runtime::Task<std::optional<std::string>> context_deploy_text(std::shared_ptr<storage::Pool> pool,
                                                              std::string profile_id) {
    // The pool is passed as a copy here because the second call still needs it; that last use may
    // move it.
    auto profile = co_await services::deploy::profiles::get_profile(pool, std::move(profile_id));
    if (!profile)
        co_return std::nullopt;
    auto text = co_await services::deploy::context::build_summary(std::move(pool), std::move(*profile));
    if (!text)
        co_return std::nullopt;
    co_return std::move(*text);
}

// The saved host behind the request's host; any failure leaves none.
runtime::Task<std::optional<storage::models::Host>> context_stored_host(std::shared_ptr<storage::Pool> pool,
                                                                        std::optional<std::string> host_id) {
    if (!host_id)
        co_return std::nullopt;
    auto host = co_await storage::repositories::hosts::get_host(std::move(pool), *host_id);
    if (!host)
        co_return std::nullopt;
    co_return std::move(*host);
}

// A value that counts only when it is set and not empty.
std::optional<std::string> context_non_empty(const std::optional<std::string>& value) {
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

} // namespace

// Sizes are the bytes of the bodies alone, without titles. Blank sections go in every case. A list
// that fits returns in its given order; otherwise it is cut and comes back with the highest
// priority first. Sections above droppable_priority stay even if the budget is still exceeded, so
// the result can be larger than the budget.
std::vector<ContextSection> trim_to_budget(std::vector<ContextSection> sections, std::size_t budget) {
    std::erase_if(sections, [](const ContextSection& section) { return context_is_blank(section.body); });
    std::size_t total = 0;
    for (const ContextSection& section : sections)
        total += section.body.size();
    if (total <= budget)
        return sections;

    // With bodies of 50, 30 and 40 bytes at priorities 10, 4 and 3, all droppable but the first,
    // and a budget of 90, the total is 120: dropping priority 3 leaves 80 and the loop stops. The
    // sort is stable, so among equal priorities the one listed first is dropped first.
    std::ranges::stable_sort(sections, std::less{}, &ContextSection::priority);
    // Sorted lowest first, so the front is always the next one to drop.
    while (total > budget && !sections.empty() && sections.front().priority <= droppable_priority) {
        total -= std::min(total, sections.front().body.size());
        sections.erase(sections.begin());
    }
    // Stable again, so sections of equal priority, such as HOST METADATA and DEPLOY, keep their
    // listed order.
    std::ranges::stable_sort(sections, std::greater{}, &ContextSection::priority);
    return sections;
}

std::optional<model::ContextSelection> redact_selection(const std::optional<model::ContextSelection>& selection,
                                                        std::size_t& redaction_count) {
    if (!selection)
        return std::nullopt;
    auto redacted = redact::redact(selection->text);
    // Adds to the caller's running total instead of setting it, since the message has been counted
    // before.
    redaction_count += redacted.hits.size();
    return model::ContextSelection{.source = selection->source, .text = std::move(redacted.text)};
}

std::string render_host_metadata(const model::ChatRequest& request) {
    if (!request.host)
        return {};
    const model::ContextHost& host = *request.host;
    std::string text;
    // A missing value writes no line at all rather than an empty one: a host with only an address
    // and port 22 gives "address=" with its value and then "port=22".
    const auto line = [&text](std::string_view name, const std::optional<std::string>& value) {
        if (value)
            text.append(name).append(*value).append("\n");
    };
    line("label=", host.label);
    line("address=", host.address);
    line("port=", host.port ? std::optional<std::string>(std::to_string(*host.port)) : std::nullopt);
    line("user=", host.username);
    line("group=", host.group);
    line("tags=", host.tags.empty() ? std::nullopt : std::optional<std::string>(joined(host.tags, ",")));
    line("auth_method=", host.auth_method);
    return text;
}

std::string render_memory(const std::vector<memory::MemoryHit>& hits) {
    std::vector<std::string> lines;
    lines.reserve(hits.size());
    // A hit without a title is shown as "[Memory]" followed by its trimmed body, so each hit still
    // starts with a bracketed label.
    for (const memory::MemoryHit& hit : hits)
        lines.push_back("[" + hit.title.value_or("Memory") + "] " + std::string(storage::models::trim(hit.body)));
    return joined(lines, "\n");
}

std::string render_preview(const model::ContextPack& pack, const std::vector<ContextSection>& sections) {
    // Sections follow in the order received, each under its title in brackets. The pack's mode,
    // layers and redacted flag must be set before this is called.
    std::string text = "Mode: " + pack.mode + "\nLayers: " + joined(pack.included_layers, ", ") + "\n";
    for (const ContextSection& section : sections)
        text.append("\n[").append(section.title).append("]\n").append(context_trim_end(section.body)).append("\n");
    if (pack.redacted)
        text.append("\n").append(context_redaction_note);
    return text;
}

runtime::Task<Result<model::ContextPack>> build(std::shared_ptr<storage::Pool> pool, model::ChatRequest request,
                                                store::AiSettings settings) {
    std::size_t redaction_count = 0;
    std::vector<std::string> layers;

    // Redacted before anything else uses it, so the memory search, the sections and the pack all
    // work with the cleaned text.
    auto message = redact::redact(request.user_message);
    redaction_count += message.hits.size();
    layers.emplace_back("L0:user");

    std::optional<model::ContextSelection> selection = redact_selection(request.selection, redaction_count);
    if (selection)
        layers.emplace_back("L0:selection");

    std::optional<std::string> recent_output;
    if (request.recent_output) {
        auto redacted = redact::redact(*request.recent_output);
        redaction_count += redacted.hits.size();
        recent_output = std::move(redacted.text);
        layers.emplace_back("L0:scrollback");
    }

    const std::optional<std::string> host_id = request.host ? request.host->host_id : std::nullopt;
    const std::optional<storage::models::Host> stored_host = co_await context_stored_host(pool, host_id);

    std::string host_notes;
    // The request's own choice wins over the setting, in both directions; the setting counts only
    // when the request says nothing.
    const bool notes_wanted = request.include_host_notes.value_or(settings.config.include_host_notes);
    if (notes_wanted && stored_host && stored_host->notes) {
        const std::string_view trimmed = storage::models::trim(*stored_host->notes);
        if (!trimmed.empty()) {
            auto redacted = redact::redact(trimmed);
            redaction_count += redacted.hits.size();
            host_notes = std::move(redacted.text);
            layers.emplace_back("L0:host_notes");
        }
    }

    // Recent output is preferred, and the selection is analyzed only when the request has no
    // output at all; output that is present but empty still counts. Both are already redacted, so
    // the commands and the error block taken from them are too.
    scrollback::ScrollbackInsights insights;
    if (recent_output)
        insights = scrollback::analyze_scrollback(*recent_output);
    else if (selection)
        insights = scrollback::analyze_scrollback(selection->text);
    if (!insights.recent_commands.empty())
        layers.emplace_back("L1:recent_commands");
    if (insights.error_block)
        layers.emplace_back("L1:error_block");

    // The group comes from the saved host, not from the request; without a saved host the search
    // gets no group.
    const std::optional<std::string> group_id = stored_host ? context_non_empty(stored_host->group_id) : std::nullopt;
    auto retrieved = co_await memory::retrieve_for_context(pool, message.text, context_non_empty(host_id), group_id,
                                                           memory::memory_context_limit);
    std::vector<memory::MemoryHit> memory_hits = CO_TRY(std::move(retrieved));
    redaction_count += memory::redact_memory_hits(memory_hits);
    if (!memory_hits.empty())
        layers.emplace_back("L0:memory");

    auto resolved = co_await multihost::resolve_compare_targets(pool, std::move(request.compare_targets),
                                                                request.expand_group_id, request.expand_tag, host_id);
    std::vector<model::ContextHost> compare_targets = CO_TRY(std::move(resolved));
    if (!compare_targets.empty())
        layers.emplace_back("L0:compare_targets");

    std::string deploy_text;
    if (request.deploy_profile_id) {
        deploy_text = (co_await context_deploy_text(pool, *request.deploy_profile_id)).value_or("");
        if (!context_is_blank(deploy_text))
            layers.emplace_back("L0:deploy");
    }

    // A configured budget below the minimum is raised to it.
    const std::size_t budget = std::max(settings.config.context_char_budget, minimum_context_budget);
    std::string selection_body;
    if (selection)
        selection_body = "[" + storage::models::to_upper(selection->source) + "]\n" + selection->text;
    // Sources that gave nothing enter with an empty body and are removed by trim_to_budget, so no
    // conditions are needed here. The message is copied, not moved, because the pack takes the
    // original below.
    std::vector<ContextSection> sections{
        {.title = "USER MESSAGE", .body = message.text, .priority = 10},
        {.title = "SELECTION", .body = std::move(selection_body), .priority = 9},
        {.title = "MEMORY", .body = render_memory(memory_hits), .priority = 8},
        {.title = "ERROR BLOCK", .body = insights.error_block.value_or(""), .priority = 7},
        {.title = "RECENT COMMANDS", .body = joined(insights.recent_commands, "\n"), .priority = 6},
        {.title = "HOST METADATA", .body = render_host_metadata(request), .priority = 5},
        {.title = "DEPLOY", .body = std::move(deploy_text), .priority = 5},
        {.title = std::string(context_host_notes_title), .body = std::move(host_notes), .priority = 4},
        {.title = std::string(context_recent_output_title), .body = recent_output.value_or(""), .priority = 3},
    };
    const std::vector<ContextSection> kept = trim_to_budget(std::move(sections), budget);

    // Recent output and host notes are taken from the kept sections, so a dropped one is absent
    // from the pack as well. The memory hits are copied because the originals are still needed to
    // mark them as used.
    model::ContextPack pack{
        .mode = request.mode,
        // The "USER MESSAGE" body when kept, and the same redacted text when it was dropped as blank.
        .user_message = std::move(message.text),
        .recent_commands = std::move(insights.recent_commands),
        .host = request.host,
        .compare_targets = std::move(compare_targets),
        .session = request.session,
        .compare_kind = request.compare_kind,
        .memory_hits = memory_hits,
        .included_layers = std::move(layers),
        .history = {},
        .selection = std::move(selection),
        .recent_output = context_kept_body(kept, context_recent_output_title),
        .host_notes = context_kept_body(kept, context_host_notes_title),
        .error_block = std::move(insights.error_block),
        .redaction_count = redaction_count,
        .redacted = redaction_count > 0,
        .preview = {},
        .policy_tags = request.host ? request.host->tags : std::vector<std::string>{},
    };
    pack.preview = render_preview(pack, kept);
    // Joins the saved host's tags to those sent with the request, so that policy checks see a tag
    // even if the request left it out. Request tags "prod" and saved tags "prod", "db" give
    // "prod", "db".
    if (stored_host)
        for (const auto& tag : stored_host->tags)
            if (std::ranges::find(pack.policy_tags, tag) == pack.policy_tags.end())
                pack.policy_tags.push_back(tag);

    // Comes last, so hits are marked only once the pack is complete; a build that ended early with
    // an error marks none.
    co_await memory::mark_hits_used(std::move(pool), std::move(memory_hits));
    co_return pack;
}

} // namespace services::ai::context
