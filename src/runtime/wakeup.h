// Wakeup: an eventfd one thread sets and a poll loop on another thread waits for and clears.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "runtime/unique_fd.h"

namespace runtime {

class Wakeup {
public:
    Wakeup() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // Readable (POLLIN) from the first wake until the next clear.
    int fd() const { return m_fd.get(); }
    // Any thread.
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_fd.get(), &one, sizeof one);
    }
    // Takes every wake so far; nothing to take is fine.
    void clear() const {
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = ::read(m_fd.get(), &count, sizeof count);
    }

private:
    UniqueFd m_fd;
};

} // namespace runtime
