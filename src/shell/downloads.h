// Where a download started by the page is saved.
#pragma once

#include <filesystem>
#include <string_view>

namespace shell {

// The file in folder for a download the page suggested this name for: the name's last path part
// ("download" when that is empty, "." or ".."), never an existing file: "report (1).pdf",
// "report (2).pdf", … with the number before the extension.
std::filesystem::path download_destination(const std::filesystem::path& folder, std::string_view suggested_name);

} // namespace shell
