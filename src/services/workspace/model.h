// Workspace snapshots (the page's saved layout) and saved workspaces: records, JSON forms and the
// checks every stored snapshot passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "error/result.h"
#include "json/json.h"

namespace services::workspace::model {

// The only snapshot format this build reads and writes.
inline constexpr std::uint32_t snapshot_version = 1;
// Restoring a workspace opens every tab again; more than this is refused when saving.
inline constexpr std::size_t max_snapshot_tabs = 32;

// One open tab. Ids are opaque: nothing checks that they name existing records.
struct WorkspaceTab {
    std::string session_id;
    std::string host_id;
    std::string host_label;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    std::optional<std::string> kind;
    // The page's split-pane tree, kept as it came.
    std::optional<json::Value> layout;

    bool operator==(const WorkspaceTab&) const = default;
};

struct WorkspaceSnapshot {
    std::uint32_t version = 0;
    std::vector<WorkspaceTab> tabs;
    std::optional<std::string> active_tab_id;
    std::optional<std::string> active_host_id;
    bool ai_panel_open = false;
    std::optional<std::uint32_t> ai_panel_width;
    std::vector<std::string> ai_conversation_ids;
    std::optional<std::string> active_conversation_id;
    std::vector<std::string> pinned_snippet_ids;
    std::vector<std::string> memory_entry_ids;
    std::vector<std::string> mcp_enabled_server_ids;
    std::optional<bool> sidebar_collapsed;
    std::vector<json::Value> monitoring_widgets;
    std::vector<std::string> deploy_profile_ids;
    std::optional<std::string> active_deploy_profile_id;

    bool operator==(const WorkspaceSnapshot&) const = default;
};

// A saved workspace: one ai_workspaces row with its snapshot read back.
struct Workspace {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    WorkspaceSnapshot snapshot;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

// The argument of a create.
struct WorkspaceInput {
    std::string name;
    std::optional<std::string> description;
    WorkspaceSnapshot snapshot;
};

// VALIDATION "Unsupported workspace snapshot version." for a version other than 1, then
// "Workspace may include at most 32 tab descriptors." for more tabs than that.
Result<void> check_snapshot(const WorkspaceSnapshot& snapshot);

// Stored text back into a snapshot: text that does not read as one (trailing characters and repeated
// keys included) is VALIDATION "Workspace snapshot JSON is invalid."; then check_snapshot.
Result<WorkspaceSnapshot> parse_snapshot(std::string_view text);

// Compact JSON text with every key of both records in declaration order, none written as null.
std::string write_snapshot(const WorkspaceSnapshot& snapshot);

} // namespace services::workspace::model

// JSON forms: unknown keys are skipped, null is accepted only for the optional fields, integers
// must be whole numbers written without fraction or exponent.
template <>
struct json::Codec<services::workspace::model::WorkspaceTab>
    : json::RecordCodec<services::workspace::model::WorkspaceTab> {
    using Tab = services::workspace::model::WorkspaceTab;
    static constexpr std::string_view record_name = "WorkspaceTab";
    static constexpr auto fields = std::tuple{
        json::field("sessionId", &Tab::session_id),
        json::field("hostId", &Tab::host_id),
        json::field("hostLabel", &Tab::host_label),
        json::field("cols", &Tab::cols),
        json::field("rows", &Tab::rows),
        json::optional_field("kind", &Tab::kind),
        json::optional_field("layout", &Tab::layout),
    };
};

template <>
struct json::Codec<services::workspace::model::WorkspaceSnapshot>
    : json::RecordCodec<services::workspace::model::WorkspaceSnapshot> {
    using Snapshot = services::workspace::model::WorkspaceSnapshot;
    static constexpr std::string_view record_name = "WorkspaceSnapshot";
    static constexpr auto fields = std::tuple{
        json::field("version", &Snapshot::version),
        json::field("tabs", &Snapshot::tabs),
        json::optional_field("activeTabId", &Snapshot::active_tab_id),
        json::optional_field("activeHostId", &Snapshot::active_host_id),
        json::field("aiPanelOpen", &Snapshot::ai_panel_open),
        json::optional_field("aiPanelWidth", &Snapshot::ai_panel_width),
        json::field("aiConversationIds", &Snapshot::ai_conversation_ids),
        json::optional_field("activeConversationId", &Snapshot::active_conversation_id),
        json::field("pinnedSnippetIds", &Snapshot::pinned_snippet_ids),
        json::field("memoryEntryIds", &Snapshot::memory_entry_ids),
        json::field("mcpEnabledServerIds", &Snapshot::mcp_enabled_server_ids),
        json::optional_field("sidebarCollapsed", &Snapshot::sidebar_collapsed),
        json::defaulted_field("monitoringWidgets", &Snapshot::monitoring_widgets),
        json::defaulted_field("deployProfileIds", &Snapshot::deploy_profile_ids),
        json::optional_field("activeDeployProfileId", &Snapshot::active_deploy_profile_id),
    };
};

template <>
struct json::Codec<services::workspace::model::Workspace> : json::RecordCodec<services::workspace::model::Workspace> {
    using Workspace = services::workspace::model::Workspace;
    static constexpr std::string_view record_name = "Workspace";
    static constexpr auto fields = std::tuple{
        json::field("id", &Workspace::id),
        json::field("name", &Workspace::name),
        json::optional_field("description", &Workspace::description),
        json::field("snapshot", &Workspace::snapshot),
        json::field("createdAt", &Workspace::created_at),
        json::field("updatedAt", &Workspace::updated_at),
    };
};

template <>
struct json::Codec<services::workspace::model::WorkspaceInput>
    : json::RecordCodec<services::workspace::model::WorkspaceInput> {
    using Input = services::workspace::model::WorkspaceInput;
    static constexpr std::string_view record_name = "WorkspaceInput";
    static constexpr auto fields = std::tuple{
        json::field("name", &Input::name),
        json::optional_field("description", &Input::description),
        json::field("snapshot", &Input::snapshot),
    };
};
