// The port forward commands: port_forwards_* on the saved forwards and on live SSH sessions.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::port_forwards {

runtime::Task<Reply> list_forwards(Context context);
runtime::Task<Reply> get_forward(Context context);
runtime::Task<Reply> create_forward(Context context);
runtime::Task<Reply> update_forward(Context context);
runtime::Task<Reply> delete_forward(Context context);

runtime::Task<Reply> start_session_forward(Context context);
runtime::Task<Reply> stop_session_forward(Context context);
runtime::Task<Reply> apply_session_forwards(Context context);
runtime::Task<Reply> list_active_forwards(Context context);

} // namespace commands::port_forwards
