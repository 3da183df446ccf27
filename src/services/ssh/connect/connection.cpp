// Connection: driving non-blocking libssh steps to their end.
#include "services/ssh/connect/connection.h"

#include <algorithm>

#include "services/ssh/connect/libssh_error.h"

namespace services::ssh::client {

// Makes a non-blocking libssh step look blocking to its caller. The step runs at least once, even
// past the deadline, and its code is returned unless it is SSH_AGAIN.
int Connection::complete(const std::function<int()>& step, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    constexpr milliseconds slice{100};
    for (;;) {
        const int code = step();
        if (code != SSH_AGAIN)
            return code;
        if (!ssh_is_connected(session()))
            return SSH_ERROR;
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds::zero())
            return SSH_ERROR;
        // Short waits let a lost connection be noticed early: with 250 ms left, the waits are at
        // most 100, 100 and 50 ms.
        pump(std::min(left, slice));
    }
}

std::string Connection::error_text() const {
    return libssh_error_text(session());
}

} // namespace services::ssh::client
