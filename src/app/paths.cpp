// The application data directory rule.
#include "app/paths.h"

#include <cstdlib>

#include "app_identity.h"

namespace app {

// Picks the base directory from the environment without creating it. An unset, empty or relative
// XDG_DATA_HOME falls through to HOME: /home/u gives
// /home/u/.local/share/com.harbrekterminal.desktop.
std::optional<std::filesystem::path> data_directory() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return std::nullopt;
    }
    return base / identity::identifier;
}

} // namespace app
