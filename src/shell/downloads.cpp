// Naming downloads: a plain file name in the download folder that overwrites nothing.
#include "shell/downloads.h"

#include <string>

namespace shell {

std::filesystem::path download_destination(const std::filesystem::path& folder, std::string_view suggested_name) {
    // Both separators: a name from the page must not climb out of the folder on any reading.
    std::string name(suggested_name.substr(suggested_name.find_last_of("/\\") + 1));
    if (name.empty() || name == "." || name == "..")
        name = "download";

    std::filesystem::path candidate = folder / name;
    std::error_code error;
    if (!std::filesystem::exists(candidate, error))
        return candidate;

    // A leading dot starts a hidden file's name, not an extension.
    const std::size_t dot = name.find_last_of('.');
    const bool has_extension = dot != std::string::npos && dot > 0;
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : "";
    for (unsigned number = 1;; ++number) {
        candidate = folder / (stem + " (" + std::to_string(number) + ")" + extension);
        if (!std::filesystem::exists(candidate, error))
            return candidate;
    }
}

} // namespace shell
