// The snippet commands: snippets_* on the local catalogue.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::snippets {

runtime::Task<Reply> list_snippets(Context context);
runtime::Task<Reply> get_snippet(Context context);
runtime::Task<Reply> create_snippet(Context context);
runtime::Task<Reply> update_snippet(Context context);
runtime::Task<Reply> delete_snippet(Context context);
runtime::Task<Reply> reorder_snippets(Context context);

} // namespace commands::snippets
