// The deploy commands: deploy_profiles_*, deploy_plan_build, deploy_run_*, deploy_status,
// deploy_diff, deploy_commit, deploy_rollback_*, the assistant's deploy context, the recipes and
// the audit export; each passes the deploy feature gate first.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::deploy {

runtime::Task<Reply> list_profiles(Context context);
runtime::Task<Reply> get_profile(Context context);
runtime::Task<Reply> create_profile(Context context);
runtime::Task<Reply> update_profile(Context context);
runtime::Task<Reply> delete_profile(Context context);
runtime::Task<Reply> plan_build(Context context);
runtime::Task<Reply> run_start(Context context);
runtime::Task<Reply> run_cancel(Context context);
runtime::Task<Reply> run_get(Context context);
runtime::Task<Reply> run_list(Context context);
runtime::Task<Reply> rollback_preview(Context context);
runtime::Task<Reply> rollback_start(Context context);

// The live revision status, the local diff and the commit.
runtime::Task<Reply> status(Context context);
runtime::Task<Reply> diff(Context context);
runtime::Task<Reply> commit(Context context);

runtime::Task<Reply> context_preview(Context context);
runtime::Task<Reply> recipes_list(Context context);
runtime::Task<Reply> audit_export(Context context);

} // namespace commands::deploy
