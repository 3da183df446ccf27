// The text of an operating-system error as users see it: "Address already in use (os error 98)".
#pragma once

#include <string>

namespace error {

// The system's description of the errno value followed by " (os error N)".
std::string os_error_text(int error_number);

} // namespace error
