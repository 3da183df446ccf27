// run_git: one process::Child per git command, collecting both streams under a cap.
#include "services/deploy/git_run.h"

#include <memory>
#include <string_view>
#include <utility>

#include "log/log.h"
#include "process/child.h"
#include "json/utf8.h"

namespace services::deploy::git_local {

namespace {

constexpr std::string_view log_target = "harbrek_terminal_lib::services::deploy::git_local";

// Filled on the child's reader thread; read once both streams have ended.
struct Collected {
    std::string out;
    std::string err;
};

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) {
        if (!text.empty())
            text += ' ';
        text += arg;
    }
    return text;
}

} // namespace

Result<process::RunOutput> run_git_output(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                          std::size_t cap_bytes) {
    auto collected = std::make_shared<Collected>();
    process::Options options{.working_directory = folder, .input = process::Input::Null, .reader_name = "git"};
    options.argv.reserve(args.size() + 1);
    options.argv.emplace_back("git");
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.output.on_chunk = [collected](std::string_view bytes) { collected->out.append(bytes); };
    options.output.cap_bytes = cap_bytes;
    options.error.on_chunk = [collected](std::string_view bytes) { collected->err.append(bytes); };
    options.error.cap_bytes = cap_bytes;

    auto spawned = process::Child::spawn(std::move(options));
    if (!spawned) {
        logging::warn(log_target, "failed to launch git", {{"error", spawned.error().message}});
        return std::unexpected(AppError::setup("Git is not available on PATH."));
    }
    auto& child = *spawned;
    // The exit first: a git that was killed may leave helpers of its group behind that hold its
    // pipes open, and would otherwise outlive it. The leader is not reaped until the child is
    // destroyed, so the group id cannot have been taken by another process.
    const process::ExitStatus status = child.wait_exit().value_or(process::ExitStatus{});
    if (status.signal)
        (void)child.kill();
    child.wait_output_end();
    return process::RunOutput{.status = status,
                              .out = std::move(collected->out),
                              .err = std::move(collected->err),
                              .out_truncated = child.truncated(process::Stream::Output),
                              .err_truncated = child.truncated(process::Stream::Error)};
}

Result<std::string> run_git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    auto output = TRY(run_git_output(folder, args));
    if (!output.status.success()) {
        std::string reason = trimmed(json::to_utf8_lossy(output.err));
        if (reason.empty())
            reason = "no output";
        return std::unexpected(AppError::validation("git " + joined(args) + " failed: " + reason));
    }
    return json::to_utf8_lossy(output.out);
}

} // namespace services::deploy::git_local
