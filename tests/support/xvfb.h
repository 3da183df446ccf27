// XvfbDisplay: a private X server for tests that open real windows.
#pragma once

#include <memory>
#include <string>

#include "process/child.h"

namespace test_support {

// Starts `Xvfb :N -screen 0 1280x800x24 -nolisten tcp` on the first free display number from 90
// up and waits until it accepts connections; the destructor stops it (SIGTERM, then SIGKILL) and
// reaps it.
// Throws std::runtime_error when no server could be started.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // The value for DISPLAY, e.g. ":90".
    const std::string& display() const { return m_display; }

private:
    std::string m_display;
    std::unique_ptr<process::Child> m_server;
};

} // namespace test_support
