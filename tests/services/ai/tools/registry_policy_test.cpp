// The built-in tool table, its exact name look-up, and the tools each chat mode may use.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "services/ai/tools/policy.h"
#include "services/ai/tools/registry.h"

namespace {

using services::ai::model::RiskClass;
using services::ai::tools::registry::ToolId;
namespace registry = services::ai::tools::registry;
namespace policy = services::ai::tools::policy;

// Kept by hand: a new ToolId has to be added here, or the policy test below will not check
// is_allowed for it.
constexpr ToolId every_tool_id[] = {ToolId::TerminalReadScrollback, ToolId::TerminalReadSelection,
                                    ToolId::TerminalExecuteCommand, ToolId::HostReadMetadata,
                                    ToolId::MemorySearch,           ToolId::LogReadTail};

TEST(ToolRegistry, EachIdHasItsEntryFoundByItsExactName) {
    // Checked when compiling, so an enum wider than one byte stops the build instead of failing a
    // test.
    static_assert(sizeof(ToolId) == 1);
    struct Case {
        ToolId id;
        // Pins the numeric value of the id, so inserting or reordering enumerators shows up here
        // even if every name still resolves.
        int number;
        std::string_view name;
        std::string_view description;
        RiskClass risk;
        bool approval;
    };
    const Case cases[] = {
        {ToolId::TerminalReadScrollback, 0, "terminal_read_scrollback",
         "Read recent terminal output already attached to context.", RiskClass::Read, false},
        {ToolId::TerminalReadSelection, 1, "terminal_read_selection",
         "Read the user's terminal selection or focused scrollback window.", RiskClass::Read, false},
        {ToolId::TerminalExecuteCommand, 2, "terminal_execute_command",
         "Run an approved shell command on the focused SSH/local session.", RiskClass::Execute, true},
        {ToolId::HostReadMetadata, 3, "host_read_metadata",
         "Read host label, address, group, and tags from Harbrek metadata.", RiskClass::Read, false},
        {ToolId::MemorySearch, 4, "memory_search", "Search infrastructure memory entries scoped to the active host.",
         RiskClass::Read, false},
        {ToolId::LogReadTail, 5, "log_read_tail", "Propose tail/grep commands for logs (requires Plan Card approval).",
         RiskClass::Execute, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        // Bound by reference on purpose: the address is compared below, and a copy would have
        // another one.
        const auto& spec = registry::tool_spec(c.id);
        EXPECT_EQ(static_cast<int>(c.id), c.number);
        EXPECT_EQ(spec.id, c.id);
        EXPECT_EQ(spec.name, c.name);
        EXPECT_EQ(spec.description, c.description);
        EXPECT_EQ(spec.risk_class, c.risk);
        EXPECT_EQ(spec.requires_approval, c.approval);
        // Both look-ups must lead to the same entry, not to equal ones, so the table has to hand
        // out addresses in its own storage.
        EXPECT_EQ(registry::tool_by_name(c.name), &spec);
    }
    // A name that differs in letter case, blanks or punctuation, or is only the start of one,
    // gives a null pointer, and so does the empty name. Callers must check for it.
    for (std::string_view near_miss :
         {"Memory_search", "MEMORY_SEARCH", " memory_search", "memory_search ", "memory-search", "memory", ""}) {
        EXPECT_EQ(registry::tool_by_name(near_miss), nullptr) << near_miss;
    }
}

std::vector<std::string> policy_tool_names(std::string_view mode) {
    // Names are listed in the order the policy gives them, since the mode test compares order too.
    std::vector<std::string> names;
    for (const ToolId id : policy::allowed_tool_ids(mode))
        names.emplace_back(registry::tool_spec(id).name);
    return names;
}

TEST(ToolPolicy, EachModeHasItsToolsInOrderAndOtherModesTheDefault) {
    const std::vector<std::string> conversation = {"terminal_read_scrollback", "terminal_read_selection",
                                                   "host_read_metadata", "memory_search"};
    // The order is the policy's own and not that of the ids: terminal_execute_command has number 2
    // but comes last. Being allowed is also not the same as running, as the last two tools still
    // require approval in the registry.
    const std::vector<std::string> diagnostic = {
        "terminal_read_scrollback", "terminal_read_selection", "host_read_metadata", "memory_search", "log_read_tail",
        "terminal_execute_command"};
    // An unknown mode is not left without tools. It gets these two, which are both plain reads
    // without approval.
    const std::vector<std::string> fallback = {"terminal_read_scrollback", "host_read_metadata"};
    struct Case {
        std::string_view mode;
        std::vector<std::string> tools;
    };
    const Case cases[] = {
        {"ask", conversation},
        {"mcp", conversation},
        {"plan",
         {"terminal_read_scrollback", "terminal_read_selection", "host_read_metadata", "memory_search",
          "log_read_tail"}},
        {"memory", {"host_read_metadata", "memory_search"}},
        {"explain", {"terminal_read_scrollback", "terminal_read_selection", "host_read_metadata"}},
        {"fix", diagnostic},
        {"analyze", diagnostic},
        {"compare", diagnostic},
        {"generate", {"host_read_metadata"}},
        // Modes are matched exactly: other letter case, blanks and the modes without a row of
        // their own get the default.
        {"Ask", fallback},
        {"ASK", fallback},
        {" ask", fallback},
        {"fix ", fallback},
        {"timeline", fallback},
        {"incident_report", fallback},
        {"search_docs", fallback},
        {"", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode));
        EXPECT_EQ(policy_tool_names(c.mode), c.tools);
        // is_allowed has to agree with the list in both directions. For "memory" it must be true
        // for two of the six tools and false for the other four, so a tool allowed by one function
        // but not by the other is caught.
        for (const ToolId id : every_tool_id) {
            const std::string name(registry::tool_spec(id).name);
            EXPECT_EQ(policy::is_allowed(c.mode, id), std::ranges::find(c.tools, name) != c.tools.end()) << name;
        }
    }
}

} // namespace
