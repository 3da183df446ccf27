// The page's backgrounds, as its style sheet (ui/src/styles/index.css) sets --background per theme.
#include "app/start_paint.h"

#include <array>
#include <utility>

namespace app {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> theme_backgrounds{{
    {"dark", "#0b1220"},
    {"light", "#f4f6fb"},
    {"solarized-dark", "#002b36"},
    {"one-dark", "#282c34"},
}};

} // namespace

std::string start_background(std::string_view theme, bool desktop_prefers_dark) {
    for (const auto& [name, colour] : theme_backgrounds) {
        if (name == theme)
            return std::string(colour);
    }
    return start_background(desktop_prefers_dark ? "dark" : "light", desktop_prefers_dark);
}

} // namespace app
