// The file manager's commands: files_list, files_transfer, files_mkdir and files_delete.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::files {

// {"endpoint": FileEndpoint}: a FileListResponse.
runtime::Task<Reply> list(Context context);
// {"request": TransferRequest}: the TransferCounts of the copy.
runtime::Task<Reply> transfer(Context context);
// {"request": MkdirRequest}: null.
runtime::Task<Reply> make_directory(Context context);
// {"request": DeleteRequest}: null.
runtime::Task<Reply> delete_items(Context context);

} // namespace commands::files
