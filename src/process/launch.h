// The fork and exec of the child-process layer (private to the layer).
#pragma once

#include <sys/types.h>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "runtime/unique_fd.h"

namespace process::detail {

// Everything the child needs, prepared in the parent so that the child only makes system calls.
struct Launch {
    // The program file to execute (already found on PATH).
    std::string program;
    std::vector<std::string> argv;
    // None: this process's environment.
    std::optional<std::vector<std::string>> environment;
    // Empty: keep the working folder.
    std::string directory;
    // The descriptors that become the child's standard input, output and error; each above 2.
    std::array<int, 3> streams{-1, -1, -1};
    // The child leads a new session with streams[0] (a pseudo-terminal) as its controlling
    // terminal; otherwise it leads a new process group.
    bool terminal = false;
};

// The file to execute for argv[0]: itself when it contains "/", else the first executable regular
// file on the search path (`path`; none: "/bin:/usr/bin"). The error is ENOENT.
std::expected<std::string, int> find_program(const std::string& name, const std::optional<std::string>& path);

// The errno that refuses a launch whose texts the system would read cut short at a NUL byte:
// ENOENT for the program or the working folder (nothing has that name), EINVAL for an argument
// or an environment entry; 0 when every text passes whole.
int cut_short_error(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& environment,
                    const std::string& directory);

// Forks and executes; the child's id, or the errno of the step that failed (in the parent, or in
// the child before the exec, reported through a close-on-exec pipe; such a child is reaped here).
std::expected<pid_t, int> launch(const Launch& launch);

// The descriptor moved above 2 (so a dup2 onto 0, 1 or 2 always clears close-on-exec); close-on-exec.
std::expected<runtime::UniqueFd, int> above_standard_streams(runtime::UniqueFd fd);

} // namespace process::detail
