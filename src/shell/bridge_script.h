// The script the shell injects into the page: window.__HARBREK_BRIDGE__.
#pragma once

#include <string_view>

namespace shell {

// Injected at document start into the top frame of the main window's page.
extern const std::string_view bridge_script;

// The body of the function each event delivery calls, with the batch's JSON text as `batch`.
extern const std::string_view delivery_function_body;

} // namespace shell
