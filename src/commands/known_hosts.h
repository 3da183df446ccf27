// The known server key commands: known_hosts_list and known_hosts_remove.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::known_hosts {

runtime::Task<Reply> list_known_hosts(Context context);
runtime::Task<Reply> remove_known_host(Context context);

} // namespace commands::known_hosts
