// The application settings commands: settings_get and settings_update.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::settings {

runtime::Task<Reply> get_settings(Context context);
runtime::Task<Reply> update_settings(Context context);

} // namespace commands::settings
