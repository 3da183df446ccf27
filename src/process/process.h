// The process-wide parts of the child-process layer: SIGPIPE, the inherited environment and the
// restart in place.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "error/app_error.h"

namespace process {

// From now on a write to a pipe or socket whose reader has gone fails with EPIPE instead of
// ending the program. Both programs call it at start; every spawn calls it too. Idempotent.
void ignore_sigpipe();

// This process's environment as "NAME=value" entries, without the variables in `unset` and with
// those in `set` (replacing any of the same name).
std::vector<std::string> inherited_environment(const std::vector<std::pair<std::string, std::string>>& set = {},
                                               const std::vector<std::string>& unset = {});

// Runs the program in place of this process (a restart), with buffered standard output flushed
// and SIGPIPE back at its default so the new image starts as a fresh start would. Returns only
// on failure: SETUP with the os error text.
AppError replace_process(const std::filesystem::path& program, const std::vector<std::string>& args);

} // namespace process
