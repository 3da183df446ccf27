/*
 * Copies a file's bytes unchanged into a string, chunk by chunk; an owning handle closes the file
 * on every return.
 */
#include "services/resources/files.h"

#include <array>
#include <cstdio>
#include <memory>

namespace services::resources {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

} // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return std::nullopt;
    std::string content;
    std::array<char, 64 * 1024> chunk{};
    while (const std::size_t read = std::fread(chunk.data(), 1, chunk.size(), file.get()))
        content.append(chunk.data(), read);
    // fread returns zero at end of file and on error alike; without this check a failed read would
    // pass as a shorter file. An empty file yields an empty string.
    if (std::ferror(file.get()))
        return std::nullopt;
    return content;
}

} // namespace services::resources
