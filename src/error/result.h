// Result<T>: the value of an operation that can fail with an AppError, plus TRY/MUST helpers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <utility>

#include "error/app_error.h"

template <class T>
class [[nodiscard]] Result : public std::expected<T, AppError> {
public:
    using std::expected<T, AppError>::expected;
    Result(const std::expected<T, AppError>& other) : std::expected<T, AppError>(other) {}
    Result(std::expected<T, AppError>&& other) : std::expected<T, AppError>(std::move(other)) {}
};

// Returns the error from the enclosing function, or yields the value: moved out of a temporary
// or of std::move(x), copied from a named result, which a check alone (TRY(x);) leaves intact.
#define TRY(expr)                                                                                  \
    __extension__({                                                                                \
        auto&& try_result_ = (expr);                                                               \
        if (!try_result_) [[unlikely]]                                                             \
            return std::unexpected(std::move(try_result_).error());                                \
        std::forward<decltype(try_result_)>(try_result_).value();                                  \
    })

// The same inside a coroutine. g++ 12 cannot compile a co_await inside the statement
// expression: await into a variable first, then take the value out of it:
//   auto awaited = co_await repository_call(...);
//   auto value = CO_TRY(std::move(awaited));   // the variable is moved-from afterwards
#define CO_TRY(expr)                                                                               \
    __extension__({                                                                                \
        auto&& try_result_ = (expr);                                                               \
        if (!try_result_) [[unlikely]]                                                             \
            co_return std::unexpected(std::move(try_result_).error());                             \
        std::forward<decltype(try_result_)>(try_result_).value();                                  \
    })

// For failures that are impossible by construction: aborts with the place.
#define MUST(expr)                                                                                 \
    __extension__({                                                                                \
        auto&& must_result_ = (expr);                                                              \
        if (!must_result_) [[unlikely]] {                                                          \
            std::fprintf(stderr, "%s:%d: MUST failed: %s\n", __FILE__, __LINE__,                   \
                         must_result_.error().message.c_str());                                    \
            std::abort();                                                                          \
        }                                                                                          \
        std::move(must_result_).value();                                                           \
    })
