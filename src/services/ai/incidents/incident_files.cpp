// Incident report files: the shared folder's name rule and the Markdown writes.
#include "services/ai/incidents/incident_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "json/utf8.h"
#include "runtime/runtime.h"
#include "runtime/system_text.h"
#include "services/ai/incidents/incident_pdf.h"
#include "storage/models/common.h"

namespace services::ai::incident_files {

namespace {

// Takes an unsigned byte and compares plain ASCII ranges, so the answer does not depend on the
// locale and every byte of a multi-byte character is refused.
bool kept_in_name(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix) {
    // Must come before the subtraction below, which would wrap around for a text shorter than the
    // suffix.
    if (text.size() < suffix.size())
        return false;
    text.remove_prefix(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        // Folds A to Z only; other bytes must match exactly.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(suffix[i]))
            return false;
    }
    return true;
}

// Creates or truncates the file and writes the bytes; the system's text on failure. A path the
// system would read cut short names no file there is.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, std::string_view failure) {
    if (!runtime::fits_c_string(path.native()))
        return std::unexpected(AppError::setup(std::string(failure) + std::strerror(ENOENT)));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return std::unexpected(AppError::setup(std::string(failure) + std::strerror(errno)));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what the stream still buffers, so an error such as a full disk may show only
    // here. The check therefore comes after the close, not straight after the write.
    out.close();
    if (!out)
        return std::unexpected(AppError::setup(std::string(failure) + std::strerror(errno)));
    return {};
}

} // namespace

Result<std::string> shared_file_name(std::string_view filename, std::string_view extension) {
    const std::string_view trimmed = storage::models::trim(filename);
    if (trimmed.empty())
        return std::unexpected(AppError::validation("Filename is required."));
    // One "-" per character: a multi-byte character is its lead byte and its continuation bytes.
    std::string name;
    // Each input byte yields at most one output byte, so this covers the loop; only the extension
    // may go beyond it.
    name.reserve(trimmed.size());
    for (unsigned char c : trimmed) {
        // Continuation bytes have the bit pattern 10xxxxxx and add nothing, so "é" (C3 A9) gives
        // one "-" from C3. "a/b é" becomes "a-b--" and then "a-b--.md". As "/" is replaced too,
        // the result is always a single name inside the folder.
        if (kept_in_name(c))
            name.push_back(static_cast<char>(c));
        else if ((c & 0xC0) != 0x80)
            name.push_back('-');
    }
    // "Report.MD" stays as it is for ".md", while "report.md" asked for as a PDF becomes
    // "report.md.pdf". A name of dots alone also gets the extension, so ".." turns into "...md"
    // and cannot mean the parent folder.
    if (!ends_with_ignoring_ascii_case(name, extension))
        name.append(extension);
    return name;
}

Result<std::filesystem::path> create_shared_folder(const std::filesystem::path& data_directory) {
    auto folder = data_directory / shared_folder_name;
    std::error_code failure;
    // A folder that already exists is no error here, so each export can call this without checking
    // first.
    std::filesystem::create_directories(folder, failure);
    if (failure)
        return std::unexpected(AppError::setup("Could not create incident reports folder: " + failure.message()));
    return folder;
}

Result<void> export_markdown(std::string_view path, std::string_view markdown) {
    const std::string_view trimmed = storage::models::trim(path);
    if (trimmed.empty())
        return std::unexpected(AppError::validation("Export path is required."));
    // The path is used as the user gave it apart from the trimming; the name rule of the shared
    // folder does not apply and no extension is added.
    return write_file(std::filesystem::path(std::string(trimmed)), markdown, "Could not write incident report: ");
}

Result<std::filesystem::path> share_markdown(const std::filesystem::path& data_directory, std::string_view filename,
                                             std::string_view markdown) {
    // The name is settled before the folder is created, so a blank name leaves nothing behind on
    // disk. An existing file of the same name is overwritten, and two names that map to the same
    // result share one file.
    auto name = TRY(shared_file_name(filename, ".md"));
    auto folder = TRY(create_shared_folder(data_directory));
    auto file = folder / name;
    TRY(write_file(file, markdown, "Could not write shared incident report: "));
    return file;
}

std::string path_text(const std::filesystem::path& path) {
    return json::to_utf8_lossy(path.native());
}

runtime::Task<Result<void>> export_report(std::string path, std::string markdown) {
    // The job owns both strings, and the views that export_markdown takes point into them while it
    // runs on the blocking pool.
    auto job = [path = std::move(path), markdown = std::move(markdown)] { return export_markdown(path, markdown); };
    co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::Task<Result<std::string>> share_report(DataDirectory data_directory, std::string filename,
                                                std::string markdown) {
    auto job = [data_directory = std::move(data_directory), filename = std::move(filename),
                markdown = std::move(markdown)]() -> Result<std::string> {
        TRY(shared_file_name(filename, ".md")); // a blank name is refused before anything else
        // Resolved inside the job, so whatever this callback does also runs on the blocking pool;
        // its error becomes the answer of the export.
        auto directory = TRY(data_directory());
        auto file = TRY(share_markdown(directory, filename, markdown));
        return path_text(file);
    };
    co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::Task<Result<std::string>> export_report_pdf(DataDirectory data_directory, std::string filename,
                                                     std::string markdown) {
    auto job = [data_directory = std::move(data_directory), filename = std::move(filename),
                markdown = std::move(markdown)]() -> Result<std::string> {
        // The same order as for Markdown: the name is checked first, then the directory resolved,
        // then the folder created, and each step's error ends the job before the next one starts.
        auto name = TRY(shared_file_name(filename, ".pdf"));
        auto directory = TRY(data_directory());
        auto folder = TRY(create_shared_folder(directory));
        auto text = path_text(folder / name);
        TRY(incident_pdf::markdown_to_pdf(text, markdown));
        // Reached only when the PDF was written, so a path in the answer means the writer reported
        // success.
        return text;
    };
    co_return co_await runtime::spawn_blocking(std::move(job));
}

} // namespace services::ai::incident_files
