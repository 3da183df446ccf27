// The resource root of this build: the folder, fixed when the program is built, beside which the
// shipped resources lie (the assistant's documentation, the toolkit folders, the marketplace catalogue).
#pragma once

#include <filesystem>

namespace services::resources {

// The root as the build set it. Resources are found by joining a relative path that begins with
// ".." to it, as it stands: the joined path is not normalised.
std::filesystem::path resource_root();

} // namespace services::resources
