/*
 * Turns the fenced shell blocks of an answer into plan cards. The text is cut into trimmed,
 * non-blank blocks first, then limited to one when the pack's mode allows no more, and only then
 * counted, so step numbers run from 1 to the count without gaps. Each card is classified on the
 * very line it would run. Session data, group id and creation time are read once before the loop,
 * so all cards of one answer agree on them.
 */
#include "services/ai/plans/plan_extract.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <re2/re2.h>

#include "services/ai/safety/dangerous.h"
#include "services/ai/plans/fences.h"
#include "services/ai/safety/patterns.h"
#include "storage/models/common.h"

namespace services::ai::plan {

namespace {

constexpr std::string_view default_reason = "Runs a shell command on the focused session.";

bool allows_several_cards(const model::ContextPack& pack) {
    return pack.mode == "analyze" || pack.mode == "plan" || pack.mode == "fix" ||
           (pack.mode == "compare" && pack.compare_targets.size() >= 2);
}

// The block's first line, without a carriage return before its line feed.
std::string first_line(std::string_view block) {
    const auto end = block.find('\n');
    if (end == std::string_view::npos)
        return std::string(block);
    auto line = block.substr(0, end);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return std::string(line);
}

// The pack's host, then each compare target whose host id is not listed yet (entries without an
// id are always added).
std::vector<PlanHostTarget> host_list(const model::ContextPack& pack) {
    std::vector<PlanHostTarget> hosts;
    if (pack.host)
        hosts.push_back(host_to_plan_target(*pack.host));
    for (const auto& target : pack.compare_targets) {
        // The search covers compare targets added earlier in this loop as well as the pack's host:
        // host 7 with targets 7, 9 and 9 gives 7 and 9.
        const bool listed = target.host_id && std::ranges::any_of(hosts, [&](const PlanHostTarget& host) {
                                return host.host_id == target.host_id;
                            });
        if (!listed)
            hosts.push_back(host_to_plan_target(target));
    }
    return hosts;
}

} // namespace

std::vector<Plan> extract_command_plans(std::string_view answer, const std::string& conversation_id,
                                        const std::string& run_id, const model::ContextPack& pack,
                                        const runtime::Clock& clock) {
    // Compiled on the first call and kept, since the rule is the same for every answer.
    static const std::unique_ptr<const re2::RE2> fence = patterns::compile(fences::command_fence_rule);

    std::vector<std::string> blocks;
    for (const auto body : fences::bodies(answer, *fence)) {
        auto block = storage::models::trim(body);
        if (!block.empty())
            blocks.emplace_back(block);
    }
    // Blank blocks are already gone, so a blank block followed by two commands still leaves the
    // first real command here, as step 1 of 1.
    if (!allows_several_cards(pack) && blocks.size() > 1)
        blocks.resize(1);
    if (blocks.empty())
        return {};

    const auto group_id = storage::models::new_uuid();
    const std::string kind = pack.session ? pack.session->kind : std::string("ssh");
    const auto session_id = pack.session ? pack.session->session_id : std::nullopt;
    const auto title = pack.session ? pack.session->title : std::nullopt;
    const auto created_at = clock.now_or_zero();
    const auto count = static_cast<std::uint32_t>(blocks.size());

    std::vector<Plan> cards;
    cards.reserve(blocks.size());
    for (std::uint32_t n = 1; n <= count; ++n) {
        auto command = first_line(blocks[n - 1]);
        // Risk and reasons must be worked out before the command is moved into the card below.
        const auto risk = dangerous::classify(command) == dangerous::destructive ? model::RiskClass::Destructive
                                                                                : model::RiskClass::Execute;
        auto reasons = dangerous::reasons(command);
        if (reasons.empty())
            reasons.emplace_back(default_reason);
        cards.push_back(Plan::from_session_step(conversation_id, run_id, session_id, title, kind, std::move(command),
                                                "Proposed shell command", risk, std::move(reasons), group_id, n,
                                                count, created_at));
    }

    auto hosts = host_list(pack);
    // A lone host adds nothing to the card's session target, so the list is filled in only from
    // two hosts on.
    if (hosts.size() >= 2) {
        for (auto& card : cards)
            card.target_hosts = hosts;
    }
    return cards;
}

} // namespace services::ai::plan
