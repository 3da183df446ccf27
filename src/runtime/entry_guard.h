// The entry guard: where work starts outside a command handler (a thread's body, a reader or C
// callback, a blocking-pool job), an exception stops here, is logged with its place, and becomes
// an error for whoever waits on the work.
#pragma once

#include <exception>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

#include "error/result.h"

namespace runtime {

// Logs an exception that reached an entry point at error level: the place, the source line of the
// guard and the exception's text. Never throws.
void log_escaped_exception(std::string_view place, std::exception_ptr error,
                           std::source_location where = std::source_location::current()) noexcept;

// What a caller waiting on guarded work is answered when the work threw: SETUP "The desktop
// command failed unexpectedly." (the same words as a command handler that threw).
AppError escaped_exception_error();

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};
} // namespace detail

// Runs fn(); an exception it throws is logged with `place` and goes no further. True when fn
// returned normally.
//   std::thread([this] { runtime::guard("ssh session loop", [&] { run(); }); });
template <class F>
bool guard(std::string_view place, F&& fn, std::source_location where = std::source_location::current()) noexcept {
    try {
        std::forward<F>(fn)();
        return true;
    } catch (...) {
        log_escaped_exception(place, std::current_exception(), where);
        return false;
    }
}

// The same for work whose caller waits on its Result: a throw is logged and answered as
// escaped_exception_error().
template <class F>
    requires detail::is_result<std::invoke_result_t<F&&>>::value
std::invoke_result_t<F&&> guard_result(std::string_view place, F&& fn,
                                       std::source_location where = std::source_location::current()) noexcept {
    try {
        return std::forward<F>(fn)();
    } catch (...) {
        log_escaped_exception(place, std::current_exception(), where);
        return std::unexpected(escaped_exception_error());
    }
}

} // namespace runtime
