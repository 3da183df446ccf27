// Incident reports as files: the name rule of the shared "incident-reports" folder, and the
// Markdown writes of the share and export commands.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/result.h"

namespace services::ai::incident_files {

// The folder the share and PDF export write into, directly inside the application data directory.
inline constexpr std::string_view shared_folder_name = "incident-reports";

// The file name a user-given name becomes in the shared folder: trimmed of white space; every
// character other than an ASCII letter, digit, "_", "-" or "." replaced by one "-"; extension
// (".md", ".pdf") appended in lower case unless the name already ends with it in any case.
// VALIDATION "Filename is required." when nothing is left after trimming.
Result<std::string> shared_file_name(std::string_view filename, std::string_view extension);

// Creates "incident-reports" (and missing parents) in the data directory and answers it.
// SETUP "Could not create incident reports folder: " and the system's text when that fails.
Result<std::filesystem::path> create_shared_folder(const std::filesystem::path& data_directory);

// Writes the Markdown to the trimmed path, created or truncated; missing folders are not created.
// VALIDATION "Export path is required." for a blank path, SETUP "Could not write incident report: "
// and the system's text when the write fails. Blocks.
Result<void> export_markdown(std::string_view path, std::string_view markdown);

// Writes the Markdown into the shared folder under the rule's ".md" name and answers the file's
// path. Blocks.
Result<std::filesystem::path> share_markdown(const std::filesystem::path& data_directory, std::string_view filename,
                                             std::string_view markdown);

// A path as answer text: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

} // namespace services::ai::incident_files
