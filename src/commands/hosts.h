// The host and group commands: hosts_* and groups_* on the local catalogue.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::hosts {

// Declares the coroutine handlers for hosts and groups, which share one signature: each takes its
// Context by value, so the coroutine owns it across suspension, and produces a single Reply once
// its task has been awaited.
runtime::Task<Reply> list_hosts(Context context);
runtime::Task<Reply> get_host(Context context);
runtime::Task<Reply> create_host(Context context);
runtime::Task<Reply> update_host(Context context);
runtime::Task<Reply> delete_host(Context context);
runtime::Task<Reply> reorder_hosts(Context context);
runtime::Task<Reply> touch_host(Context context);

runtime::Task<Reply> list_groups(Context context);
runtime::Task<Reply> create_group(Context context);
runtime::Task<Reply> update_group(Context context);
runtime::Task<Reply> delete_group(Context context);
runtime::Task<Reply> reorder_groups(Context context);

} // namespace commands::hosts
