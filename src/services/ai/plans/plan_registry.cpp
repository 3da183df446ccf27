/*
 * Tracks each issued card from waiting through approval to a single run, and refuses any execution
 * that differs from what was approved. A card must be issued, then approved, then claimed; the
 * claim marks it running, and its end either marks it as run or returns it to approved. Public
 * methods take the mutex themselves, and claimable expects it to be held already. The mutex is not
 * recursive, so no method may call another locking one while holding it.
 */
#include "services/ai/plans/plan_registry.h"

#include <algorithm>
#include <utility>

#include "json/json.h"
#include "services/ai/safety/command_text.h"
#include "services/ai/safety/dangerous.h"

namespace services::ai::plan {

namespace {

constexpr std::string_view kMismatch = "This request does not match the approved plan card.";

// The approved text is classified again because approval may carry a text other than the card's
// own command, which the stored risk knows nothing about.
bool is_destructive(const Plan& card, std::string_view approved_text) {
    return card.action.risk == model::RiskClass::Destructive ||
           dangerous::classify(approved_text) == dangerous::destructive;
}

// Read with the program's strict reader, whose depth limit keeps the comparison's recursion bounded.
bool same_arguments(std::string_view approved, std::string_view given) {
    // Comparing values lets spacing differ: {"a":1} equals { "a": 1 }. If either side does not
    // parse, the two count as different, even when both texts are the same.
    const auto approved_value = json::parse(approved);
    const auto given_value = json::parse(given);
    return approved_value && given_value && *approved_value == *given_value;
}

} // namespace

// The source must lose its registry pointer. Claims are moved into the result while the registry's
// mutex is still held, and a moved-from claim that still called finish would lock that mutex a
// second time.
ExecutionClaim::ExecutionClaim(ExecutionClaim&& other) noexcept
    : m_registry(std::exchange(other.m_registry, nullptr)), m_plan_id(std::move(other.m_plan_id)) {}

ExecutionClaim::~ExecutionClaim() {
    if (m_registry != nullptr) {
        m_registry->finish(m_plan_id, false);
    }
}

void ExecutionClaim::delivered() {
    if (m_registry != nullptr) {
        // The pointer is cleared as part of the call, so the destructor that follows does not
        // finish the card again and a second delivered() does nothing.
        std::exchange(m_registry, nullptr)->finish(m_plan_id, true);
    }
}

void PlanRegistry::issue(const Plan& card) {
    const std::lock_guard lock(m_mutex);
    // The old entry goes first because emplace would not replace it, and so that reissuing a held
    // id at full capacity pushes no other card out.
    if (m_entries.erase(card.id) > 0) {
        std::erase(m_order, card.id);
    }
    // With capacity 2 and cards a, b held, issuing c drops a and leaves b, c. Age alone decides,
    // whatever state the dropped card is in.
    while (m_order.size() >= m_capacity) {
        m_entries.erase(m_order.front());
        m_order.pop_front();
    }
    m_entries.emplace(card.id, Entry{.card = card});
    m_order.push_back(card.id);
}

void PlanRegistry::issue(const std::vector<Plan>& cards) {
    // Takes no lock of its own: issue locks for each card, so other calls may run between two
    // cards of one list.
    for (const auto& card : cards) {
        issue(card);
    }
}

bool PlanRegistry::contains(std::string_view plan_id) const {
    const std::lock_guard lock(m_mutex);
    return m_entries.contains(std::string(plan_id));
}

void PlanRegistry::approve(std::string_view plan_id, std::optional<std::string> approved_text) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(std::string(plan_id));
    if (found == m_entries.end()) {
        return;
    }
    auto& entry = found->second;
    // Approving again before the run replaces the approved text. A rejected card stays rejected
    // until it is issued anew.
    if (entry.state != State::Waiting && entry.state != State::Approved) {
        return;
    }
    if (approved_text) {
        entry.approved_text = std::move(*approved_text);
    } else if (entry.card.plan_kind == "mcp") {
        entry.approved_text = entry.card.mcp_arguments_json.value_or("{}");
    } else {
        entry.approved_text = entry.card.action.command;
    }
    entry.state = State::Approved;
}

void PlanRegistry::reject(std::string_view plan_id) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(std::string(plan_id));
    if (found == m_entries.end()) {
        return;
    }
    if (found->second.state != State::Running && found->second.state != State::Ran) {
        found->second.state = State::Rejected;
    }
}

// The returned pointer refers into the map, so it is good only while the caller keeps holding the
// mutex.
Result<PlanRegistry::Entry*> PlanRegistry::claimable(std::string_view plan_id) {
    const auto found = m_entries.find(std::string(plan_id));
    if (found == m_entries.end()) {
        return std::unexpected(AppError::not_found("Plan card"));
    }
    switch (found->second.state) {
    case State::Rejected:
        return std::unexpected(AppError::forbidden("This plan card was rejected."));
    case State::Waiting:
        return std::unexpected(AppError::forbidden("Approve this plan card before running it."));
    case State::Running:
    case State::Ran:
        return std::unexpected(AppError::conflict("This plan card has already run."));
    case State::Approved:
        break;
    }
    return &found->second;
}

Result<ExecutionClaim> PlanRegistry::claim_shell(const ShellExecution& request) {
    const std::lock_guard lock(m_mutex);
    auto found = claimable(request.plan_id);
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    auto& entry = **found;
    const auto& card = entry.card;
    // The one line feed the page sends after the approved text is the only control byte typed:
    // any other would let the shell's line editor run something other than what was approved.
    const bool command_matches =
        !command_text::holds_control_byte(entry.approved_text) &&
        (request.command == entry.approved_text || request.command == entry.approved_text + "\n");
    // Any mismatch returns before the state changes, so the card stays approved and a correct
    // request can still claim it. For an approved "ls -l", both "ls -l" and "ls -l" with one line
    // feed pass, but two line feeds do not.
    const bool matches = card.plan_kind != "mcp" && card.target.session_id == request.session_id &&
                         card.target.kind == request.session_kind &&
                         (!request.run_id || *request.run_id == card.run_id) && command_matches;
    if (!matches) {
        return std::unexpected(AppError::forbidden(std::string(kMismatch)));
    }
    if (is_destructive(card, entry.approved_text)) {
        return std::unexpected(
            AppError::validation("Destructive commands cannot be auto-run. Copy and run manually if intended."));
    }
    // Set under the same lock as the checks, so of two simultaneous requests only one gets the
    // claim and the other meets a conflict.
    entry.state = State::Running;
    return ExecutionClaim(this, card.id);
}

Result<ExecutionClaim> PlanRegistry::claim_mcp(const McpExecution& request) {
    const std::lock_guard lock(m_mutex);
    auto found = claimable(request.plan_id);
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    auto& entry = **found;
    const auto& card = entry.card;
    const bool matches = card.plan_kind == "mcp" && card.mcp_server_id == request.server_id &&
                         card.mcp_tool_name == request.tool_name &&
                         (!request.run_id || *request.run_id == card.run_id) &&
                         same_arguments(entry.approved_text, request.arguments_json);
    if (!matches) {
        return std::unexpected(AppError::forbidden(std::string(kMismatch)));
    }
    // Only the card's stored risk counts here, as the approved text is a set of JSON arguments and
    // not a shell line.
    if (card.action.risk == model::RiskClass::Destructive) {
        return std::unexpected(AppError::validation(
            "Destructive MCP tools cannot be auto-run. Copy and invoke manually if intended."));
    }
    entry.state = State::Running;
    return ExecutionClaim(this, card.id);
}

void PlanRegistry::finish(std::string_view plan_id, bool delivered) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(std::string(plan_id));
    // The card may have been dropped or issued anew while it ran. A missing entry is ignored, and
    // a reissued card that is waiting keeps its new state.
    if (found != m_entries.end() && found->second.state == State::Running) {
        found->second.state = delivered ? State::Ran : State::Approved;
    }
}

} // namespace services::ai::plan
