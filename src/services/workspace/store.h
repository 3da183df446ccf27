// Saved workspaces: the ai_workspaces rows, each a named snapshot of the page's layout.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/workspace/model.h"

namespace storage {
class Pool;
}

namespace services::workspace::store {

// The description argument of an update: absent keeps the stored description; present stores its
// value exactly as given, none clearing it.
using DescriptionChange = std::optional<std::optional<std::string>>;

// NOT_FOUND "Workspace was not found." when no row has exactly this id; a stored snapshot that no
// longer reads is parse_snapshot's error.
runtime::Task<Result<model::Workspace>> get_workspace(std::shared_ptr<storage::Pool> pool, std::string id);
// Most recently updated first; the first row whose snapshot does not read fails the whole list.
runtime::Task<Result<std::vector<model::Workspace>>> list_workspaces(std::shared_ptr<storage::Pool> pool);
// Stores the trimmed name (required), the trimmed description and the checked snapshot under a new
// UUID; a name another workspace has, ASCII case ignored, is the unique-constraint CONFLICT.
runtime::Task<Result<model::Workspace>> create_workspace(std::shared_ptr<storage::Pool> pool,
                                                         model::WorkspaceInput input);
// Reads the row first, then replaces what is given (a blank name keeps the stored one), writes the
// snapshot again and moves updated_at, even when nothing else changes.
runtime::Task<Result<model::Workspace>> update_workspace(std::shared_ptr<storage::Pool> pool, std::string id,
                                                         std::optional<std::string> name, DescriptionChange description,
                                                         std::optional<model::WorkspaceSnapshot> snapshot);
// NOT_FOUND "Workspace was not found." when no row was deleted; the snapshot is not read.
runtime::Task<Result<void>> delete_workspace(std::shared_ptr<storage::Pool> pool, std::string id);

} // namespace services::workspace::store
