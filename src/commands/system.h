// The application core's own commands: health_check and build_info.
#pragma once

#include "commands/context.h"

namespace commands::system {

Reply health_check(const Context& context);
Reply build_info(const Context& context);

} // namespace commands::system
