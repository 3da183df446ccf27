// SIGPIPE, the inherited environment and the restart in place.
#include "process/process.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "error/os_error.h"
#include "runtime/system_text.h"

extern char** environ;

namespace process {

namespace {

// The disposition it replaced.
struct sigaction set_sigpipe(void (*handler)(int)) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, &previous);
    return previous;
}

// The "=" must follow the name directly, so "PATH" matches "PATH=/bin" but not "PATHS=x". The size
// test comes first and keeps the index in range.
bool names_variable(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

} // namespace

void ignore_sigpipe() {
    static std::once_flag once;
    // Later calls change nothing, even if the disposition has been altered since the first.
    std::call_once(once, [] { set_sigpipe(SIG_IGN); });
}

std::vector<std::string> inherited_environment(const std::vector<std::pair<std::string, std::string>>& set,
                                               const std::vector<std::string>& unset) {
    auto replaced_or_removed = [&](std::string_view entry) {
        for (const auto& name : unset)
            if (names_variable(entry, name))
                return true;
        for (const auto& [name, value] : set)
            if (names_variable(entry, name))
                return true;
        return false;
    };
    std::vector<std::string> entries;
    // The array itself may be null when the environment has been cleared. Entries are copied, so
    // the result does not depend on later changes to it.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (!replaced_or_removed(*entry))
            entries.emplace_back(*entry);
    // Appended after the filtering, so a name in both lists ends up set, and a name given twice in
    // `set` appears twice.
    for (const auto& [name, value] : set)
        entries.push_back(name + "=" + value);
    return entries;
}

// `args` is the whole argv, its first element included; `program` is not added to it.
AppError replace_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // A path holding a NUL byte would reach execv cut short and could name another file.
    if (!runtime::fits_c_string(program.native()))
        return AppError::setup(error::os_error_text(ENOENT));
    if (!std::ranges::all_of(args, [](const std::string& arg) { return runtime::fits_c_string(arg); }))
        return AppError::setup(error::os_error_text(EINVAL));
    std::vector<char*> exec_args;
    // These pointers borrow from `args`, which must stay unchanged until execv.
    for (const std::string& arg : args)
        exec_args.push_back(const_cast<char*>(arg.c_str()));
    exec_args.push_back(nullptr);
    // Buffered output would be lost with the old image; an ignored signal would outlive it.
    std::fflush(nullptr);
    const struct sigaction previous = set_sigpipe(SIG_DFL);
    ::execv(program.c_str(), exec_args.data());
    // Saved first, because the sigaction below may overwrite errno.
    const int error = errno;
    ::sigaction(SIGPIPE, &previous, nullptr);
    return AppError::setup(error::os_error_text(error));
}

} // namespace process
