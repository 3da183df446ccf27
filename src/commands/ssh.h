// The SSH terminal commands: connect, write, resize, disconnect, server-key decisions and the
// session list.
#pragma once

#include <string>
#include <string_view>

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ssh {

runtime::Task<Reply> connect(Context context);
runtime::Task<Reply> disconnect(Context context);
Reply write(const Context& context);
Reply resize(const Context& context);
Reply accept_host_key(const Context& context);
Reply reject_host_key(const Context& context);
Reply list_sessions(const Context& context);

} // namespace commands::ssh
