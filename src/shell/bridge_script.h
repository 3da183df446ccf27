// The script the shell injects into the page: window.__HARBREK_BRIDGE__.
#pragma once

#include <string_view>

namespace shell {

// Injected at document start into the top frame of the main window's page.
extern const std::string_view bridge_script;

} // namespace shell
