// Looks at top-level windows on an X display the way a window manager would, for window tests.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace shell_test {

struct TopLevelWindow {
    unsigned long id = 0;
    std::string role;
    int width = 0;
    int height = 0;
    // From WM_NORMAL_HINTS; 0 when the window sets no minimum.
    int min_width = 0;
    int min_height = 0;
    // The first image of _NET_WM_ICON; 0 when the window has no icon.
    int icon_width = 0;
    int icon_height = 0;
};

// Polls until a shown top-level window with exactly this title exists; nullopt after the timeout.
std::optional<TopLevelWindow> wait_for_window(const std::string& display, const std::string& title,
                                              std::chrono::milliseconds timeout);

// Sends WM_DELETE_WINDOW, as a window manager's close button does.
void request_close(const std::string& display, unsigned long window);

} // namespace shell_test
