// The saved workspace commands: workspaces_*.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::workspace {

runtime::Task<Reply> list_workspaces(Context context);
runtime::Task<Reply> get_workspace(Context context);
runtime::Task<Reply> create_workspace(Context context);
// Takes id plus optional name, description and snapshot; leaving description out keeps the stored
// text, while an explicit null clears it.
runtime::Task<Reply> update_workspace(Context context);
runtime::Task<Reply> delete_workspace(Context context);

} // namespace commands::workspace
