// The colour the window shows before the page paints: the page's background in the saved theme.
#pragma once

#include <string>
#include <string_view>

namespace app {

// "#rrggbb" of the page's background (the style sheet's --background) for the theme setting;
// "system" and names of no palette follow the desktop's scheme, as the page does.
std::string start_background(std::string_view theme, bool desktop_prefers_dark);

} // namespace app
