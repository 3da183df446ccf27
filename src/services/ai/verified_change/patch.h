// The vetting of an agent's patch before anyone reviews it: size, secrets, binary and link changes,
// every path in it, and the files it changes. Pure: no disk, no process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"

namespace services::ai::verified_change {

// The longest patch a review takes, in characters, and the most files one change may touch.
inline constexpr std::size_t patch_max_chars = 128'000;
inline constexpr std::size_t changed_files_max = 50;

// The patch trimmed, with CRLF as LF and exactly one final line feed, once every check passed.
Result<std::string> normalize_patch(std::string_view patch);
// The repository-relative paths the normalised patch changes (without "a/" or "b/"), first seen
// first, each once; 1 to changed_files_max.
Result<std::vector<std::string>> extract_changed_files(std::string_view patch);
// Every path of every header line of the patch.
Result<void> validate_all_patch_paths(std::string_view patch);
// One path without its "a/" or "b/".
Result<void> validate_relative_patch_path(std::string_view path);

} // namespace services::ai::verified_change
