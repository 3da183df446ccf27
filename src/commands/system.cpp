// health_check answers the bridge probe; build_info reports the version.
#include "commands/system.h"

#include "app_identity.h"
#include "log/log.h"

namespace commands::system {

Reply health_check(const Context&) {
    logging::info("harbrek_terminal_lib::commands::system", "health check requested");
    return Reply::resolve("Desktop bridge is ready.");
}

Reply build_info(const Context&) {
    json::Record info;
    info["version"] = std::string(identity::version);
    info["desktopShell"] = true;
    return Reply::resolve(std::move(info));
}

} // namespace commands::system
