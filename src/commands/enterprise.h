// The organization commands: enterprise_org_* (the policy record) and enterprise_shared_snippets_*.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::enterprise {

runtime::Task<Reply> get_org(Context context);
runtime::Task<Reply> update_org(Context context);

runtime::Task<Reply> list_shared_snippets(Context context);
runtime::Task<Reply> create_shared_snippet(Context context);
runtime::Task<Reply> update_shared_snippet(Context context);
runtime::Task<Reply> delete_shared_snippet(Context context);

} // namespace commands::enterprise
