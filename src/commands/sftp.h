// The commands that work on a saved host over SFTP directly: sftp_list_directory and sftp_read_file.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::sftp {

// {"hostId", "remotePath", "password"?}: a JSON array of at most 200 entries.
runtime::Task<Reply> list_directory(Context context);
// {"hostId", "remotePath", "password"?, "maxBytes"?}: the file's text as a JSON string.
runtime::Task<Reply> read_file(Context context);

} // namespace commands::sftp
