// Incident reports as files: the name rule of the shared "incident-reports" folder, the Markdown
// writes, and the report exports the commands run (Markdown to a path, Markdown or PDF into the
// shared folder).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "runtime/task.h"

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

// The application data directory, resolved only when an export needs it; its failure is the
// export's answer.
using DataDirectory = std::function<Result<std::filesystem::path>()>;

// The exports, each on the blocking pool. export_report is export_markdown. share_report refuses a
// blank name before it resolves the data directory, then shares the Markdown and answers the
// file's path as text. export_report_pdf writes the Markdown as an A4 PDF under the rule's ".pdf"
// name into the shared folder (created when missing) and answers its path as text.
runtime::Task<Result<void>> export_report(std::string path, std::string markdown);
runtime::Task<Result<std::string>> share_report(DataDirectory data_directory, std::string filename,
                                                std::string markdown);
runtime::Task<Result<std::string>> export_report_pdf(DataDirectory data_directory, std::string filename,
                                                     std::string markdown);

} // namespace services::ai::incident_files
