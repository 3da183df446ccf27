// os_error_text: thread-safe description of an errno value.
#include "error/os_error.h"

#include <cstring>

namespace error {

std::string os_error_text(int error_number) {
    char buffer[256];
    // The GNU form returns the text, in the buffer or a static string.
    const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

} // namespace error
