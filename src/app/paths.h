// Where the program keeps its data: the per-user data directory joined with the identifier.
#pragma once

#include <filesystem>
#include <optional>

namespace app {

// XDG_DATA_HOME when it is an absolute path, else ".local/share" in HOME; joined with the
// application identifier. nullopt when neither gives a directory.
std::optional<std::filesystem::path> data_directory();

} // namespace app
