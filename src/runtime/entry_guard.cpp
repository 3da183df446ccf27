// The entry guard's log line and its answer to a waiting caller.
#include "runtime/entry_guard.h"

#include <string>

#include "log/log.h"

namespace runtime {

namespace {
constexpr std::string_view log_target = "harbrek_terminal_lib::runtime";
}

void log_escaped_exception(std::string_view place, std::exception_ptr error, std::source_location where) noexcept {
    try {
        std::string what = "unknown exception";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& thrown) {
            what = thrown.what();
        } catch (...) {
        }
        logging::error(log_target, "unexpected exception stopped at its entry point",
                       {{"place", place},
                        {"source", std::string(where.file_name()) + ":" + std::to_string(where.line())},
                        {"error", what}});
    } catch (...) {
        // Logging itself failed (no memory): nothing more can be said.
    }
}

AppError escaped_exception_error() {
    return AppError::setup("The desktop command failed unexpectedly.");
}

} // namespace runtime
