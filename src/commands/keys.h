// The saved-key commands: keys_list, keys_create, keys_import, keys_rename, keys_delete and
// keys_public_key.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::keys {

runtime::Task<Reply> list(Context context);
runtime::Task<Reply> create(Context context);
runtime::Task<Reply> import_key(Context context);
runtime::Task<Reply> rename(Context context);
runtime::Task<Reply> remove(Context context);
runtime::Task<Reply> public_key(Context context);

} // namespace commands::keys
