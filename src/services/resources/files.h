// Reading a shipped resource file (a toolkit's manifest, the marketplace catalogue) whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace services::resources {

// The whole file, or nothing when it cannot be read to the end (a folder fails at the first read).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

} // namespace services::resources
