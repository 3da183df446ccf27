// Reading, checking and writing workspace snapshots.
#include "services/workspace/model.h"

namespace services::workspace::model {

Result<void> check_snapshot(const WorkspaceSnapshot& snapshot) {
    if (snapshot.version != snapshot_version)
        return std::unexpected(AppError::validation("Unsupported workspace snapshot version."));
    if (snapshot.tabs.size() > max_snapshot_tabs)
        return std::unexpected(AppError::validation("Workspace may include at most 32 tab descriptors."));
    return {};
}

Result<WorkspaceSnapshot> parse_snapshot(std::string_view text) {
    // The reader's own complaint is not shown: the stored text is not the user's input.
    const auto invalid = AppError::validation("Workspace snapshot JSON is invalid.");
    auto parsed = json::parse(text);
    if (!parsed)
        return std::unexpected(invalid);
    auto snapshot = json::decode<WorkspaceSnapshot>(*parsed);
    if (!snapshot)
        return std::unexpected(invalid);
    TRY(check_snapshot(*snapshot));
    return std::move(*snapshot);
}

std::string write_snapshot(const WorkspaceSnapshot& snapshot) {
    return json::write(json::encode(snapshot));
}

} // namespace services::workspace::model
