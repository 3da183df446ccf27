// The approval registry: the cards the backend issued, and what the user decided on each. A card
// runs only when the registry holds it approved, and only once, with the text that was approved.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/result.h"
#include "services/ai/plans/plan.h"

namespace services::ai::plan {

// What a shell execution request names; every field must match the approved card.
struct ShellExecution {
    std::string plan_id{};
    std::string session_id{};
    std::string session_kind{};
    std::string command{};
    std::optional<std::string> run_id{};
};

// What an MCP execution request names; the arguments are compared as JSON values.
struct McpExecution {
    std::string plan_id{};
    std::string server_id{};
    std::string tool_name{};
    std::string arguments_json{};
    std::optional<std::string> run_id{};
};

class PlanRegistry;

// The right to run one approved card, taken under the registry's lock. While it is held, every
// other execution of the card is refused as already run. delivered() marks the card as run for
// good (call it once its bytes reached the terminal or the tool); a claim dropped without it gives
// the card back, still approved.
class ExecutionClaim {
public:
    ExecutionClaim(PlanRegistry* registry, std::string plan_id) : m_registry(registry), m_plan_id(std::move(plan_id)) {}
    ExecutionClaim(ExecutionClaim&& other) noexcept;
    ExecutionClaim& operator=(ExecutionClaim&&) = delete;
    ExecutionClaim(const ExecutionClaim&) = delete;
    ExecutionClaim& operator=(const ExecutionClaim&) = delete;
    ~ExecutionClaim();

    void delivered();

private:
    PlanRegistry* m_registry;
    std::string m_plan_id;
};

// Held by the orchestrator for the program's life, shared by every command task; one std::mutex
// guards it, held only for a lookup or a state change (never across a wait). Keeps the newest
// kCapacity issued cards: when full, the card issued first is forgotten.
class PlanRegistry {
public:
    static constexpr std::size_t kCapacity = 2000;

    explicit PlanRegistry(std::size_t capacity = kCapacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

    // Remembers cards as they are handed to the user, each waiting for a decision. A card issued
    // again under a known id replaces the old one and waits anew.
    void issue(const Plan& card);
    void issue(const std::vector<Plan>& cards);

    bool contains(std::string_view plan_id) const;

    // Approves a waiting (or approved, not yet run) card with the text the user approved: the
    // given command, or else the card's command (its MCP arguments for an MCP card). Unknown,
    // rejected, running and run cards are left as they are.
    void approve(std::string_view plan_id, std::optional<std::string> approved_text);
    // Rejects a card for good unless it is running or has run. Unknown cards are ignored.
    void reject(std::string_view plan_id);

    // Claims an approved shell card for one execution, or says why it may not run:
    // NOT_FOUND "Plan card was not found.", FORBIDDEN "This plan card was rejected.",
    // FORBIDDEN "Approve this plan card before running it.", CONFLICT "This plan card has already run.",
    // FORBIDDEN "This request does not match the approved plan card." (session, kind, a given run id,
    // a command other than the approved text with at most one line feed after it, or an approved
    // text holding a control byte: command_text::holds_control_byte), and
    // VALIDATION "Destructive commands cannot be auto-run. Copy and run manually if intended." (a
    // destructive card, or an approved text the classifier rates destructive).
    Result<ExecutionClaim> claim_shell(const ShellExecution& request);
    // The same for an MCP card: server, tool and a given run id exact, arguments equal as JSON to
    // the approved ones; a destructive card is VALIDATION "Destructive MCP tools cannot be auto-run.
    // Copy and invoke manually if intended."
    Result<ExecutionClaim> claim_mcp(const McpExecution& request);

private:
    friend class ExecutionClaim;

    enum class State { Waiting, Approved, Rejected, Running, Ran };

    struct Entry {
        Plan card{};
        State state = State::Waiting;
        std::string approved_text{};
    };

    // Under m_mutex: the entry when it may be claimed, or why not.
    Result<Entry*> claimable(std::string_view plan_id);
    void finish(std::string_view plan_id, bool delivered);

    std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    // Ids in issue order, oldest first; each held id appears once.
    std::deque<std::string> m_order;
};

} // namespace services::ai::plan
