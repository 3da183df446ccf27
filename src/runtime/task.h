// Task<T>: the coroutine type of the shared async runtime (a light header for declarations).
#pragma once

#include <asio/awaitable.hpp>
#include <asio/any_io_executor.hpp>

namespace runtime {

template <class T = void>
using Task = asio::awaitable<T, asio::any_io_executor>;

} // namespace runtime
