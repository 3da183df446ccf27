// LogCapture: the logger's test hook writing into a vector.
#include "support/log_capture.h"

#include <stdexcept>

#include "log/test_hooks.h"

namespace test_support {

// An earlier hook is removed before this one goes in. The callback holds a pointer to this object
// and locks for each line, as the logger may call it from other threads.
LogCapture::LogCapture(std::string_view filter) {
    logging::test_hooks::reset();
    bool installed = logging::test_hooks::install(
        [this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        },
        filter, logging::Colour::Off);
    if (!installed)
        throw std::runtime_error("could not install the test logger");
}

// Removes the hook while the mutex and the lines it writes to still exist.
LogCapture::~LogCapture() { logging::test_hooks::reset(); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

// Counts lines, not occurrences: a line holding the text twice adds one, and an empty text matches
// every line.
std::size_t LogCapture::count(std::string_view text) const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& line : m_lines)
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

} // namespace test_support
