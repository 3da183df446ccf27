// LogCapture: collects the process's log lines (info and above of the backend by default) for
// the lifetime of a test.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class LogCapture {
public:
    explicit LogCapture(std::string_view filter = "harbrek_terminal=info");
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Lines whose message part contains the text.
    std::size_t count(std::string_view text) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace test_support
