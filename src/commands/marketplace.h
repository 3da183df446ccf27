// The marketplace commands: marketplace_catalog_list, marketplace_install and
// marketplace_installs_list. The catalogue and the toolkit folders are found beside the resource
// root of the registered AppPaths.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::marketplace {

runtime::Task<Reply> catalog_list(Context context);
runtime::Task<Reply> install(Context context);
runtime::Task<Reply> installs_list(Context context);

} // namespace commands::marketplace
