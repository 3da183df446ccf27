// The script the shell injects into the page: window.__HARBREK_BRIDGE__.
#pragma once

#include <string_view>

namespace shell {

// Injected at document start into the top frame of the main window's page.
extern const std::string_view bridge_script;

// Injected at document start beside the bridge where only software rendering draws:
// window.__HARBREK_SOFTWARE_GRAPHICS__, read by the page where it chooses how to draw (WebKitGTK
// names no graphics card to the page).
extern const std::string_view software_graphics_script;

// The body of the function each event delivery calls, with the batch's JSON text as `batch`.
extern const std::string_view delivery_function_body;

} // namespace shell
