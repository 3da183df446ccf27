// run and run_blocking: one Child collecting both streams.
#include "process/run.h"

#include <memory>
#include <utility>

#include "runtime/runtime.h"

namespace process {

namespace {

// Filled on the child's reader thread; read once the output has ended.
struct Collected {
    std::string out;
    std::string err;
};

Options child_options(RunOptions& options, const std::shared_ptr<Collected>& collected) {
    Options child{.argv = std::move(options.argv),
                  .environment = std::move(options.environment),
                  .working_directory = std::move(options.working_directory),
                  .input = options.input ? Input::Text : Input::Null,
                  .input_text = std::move(options.input).value_or(std::string()),
                  .reader_name = "process-run"};
    child.output.on_chunk = [collected](std::string_view bytes) { collected->out.append(bytes); };
    child.output.cap_bytes = options.cap;
    child.error.on_chunk = [collected](std::string_view bytes) { collected->err.append(bytes); };
    child.error.cap_bytes = options.cap;
    return child;
}

RunOutput finished(const Child& child, ExitStatus status, Collected& collected) {
    return RunOutput{.status = status,
                     .out = std::move(collected.out),
                     .err = std::move(collected.err),
                     .out_truncated = child.truncated(Stream::Output),
                     .err_truncated = child.truncated(Stream::Error)};
}

AppError cancelled(const std::string& program) {
    return AppError::cancelled("Waiting for " + program + " was cancelled.");
}

} // namespace

runtime::Task<Result<RunOutput>> run(RunOptions options) {
    const std::string program = options.argv.empty() ? std::string() : options.argv.front();
    auto collected = std::make_shared<Collected>();
    auto spawned = Child::spawn(child_options(options, collected));
    auto child = CO_TRY(std::move(spawned));
    const bool ended = co_await child.output_end_async();
    if (!ended)
        co_return std::unexpected(cancelled(program));
    auto status = co_await child.exit_async();
    if (!status)
        co_return std::unexpected(cancelled(program));
    co_return finished(child, *status, *collected);
}

Result<RunOutput> run_blocking(RunOptions options) {
    auto collected = std::make_shared<Collected>();
    auto child = TRY(Child::spawn(child_options(options, collected)));
    child.wait_output_end();
    const auto status = child.wait_exit();
    return finished(child, *status, *collected);
}

} // namespace process
