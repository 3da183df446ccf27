// UniqueFd: owns one file descriptor and closes it.
#pragma once

#include <unistd.h>

#include <utility>

namespace runtime {

// A move or release() leaves -1 behind and reset() skips negative values, so ownership passes
// between objects and the destructor closes only what is still held.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    // Descriptor 0 counts as held, since only negative values mean empty.
    explicit operator bool() const { return m_fd >= 0; }
    // Closes nothing: the caller now has to close the returned descriptor.
    int release() { return std::exchange(m_fd, -1); }
    // Takes ownership of fd, which must differ from the one held, because that one is closed
    // first.
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

} // namespace runtime
