// run_ftp_job: one FTP operation as one job on the blocking pool, awaited by the calling task.
// Private to the .cpp files of the file manager (it pulls in the runtime's asio headers).
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#include "error/result.h"
#include "runtime/runtime.h"

namespace services::files::ftp {

// Runs the job on the blocking pool and gives its result. A job that ends without a result (it
// threw) is logged by the entry guard with the place of this call and gives SETUP "FTP task
// failed: <what went wrong>".
template <class Job>
runtime::Task<std::invoke_result_t<Job&>> run_ftp_job(Job job,
                                                      std::source_location where = std::source_location::current()) {
    using R = std::invoke_result_t<Job&>;
    auto guarded = [job = std::move(job), where]() mutable -> R {
        try {
            return job();
        } catch (const std::exception& thrown) {
            runtime::log_escaped_exception("ftp job", std::current_exception(), where);
            return std::unexpected(AppError::setup(std::string("FTP task failed: ") + thrown.what()));
        } catch (...) {
            runtime::log_escaped_exception("ftp job", std::current_exception(), where);
            return std::unexpected(AppError::setup("FTP task failed: the task ended without a result"));
        }
    };
    auto result = co_await runtime::spawn_blocking(std::move(guarded));
    co_return result;
}

} // namespace services::files::ftp
