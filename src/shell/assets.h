// The embedded asset table: files compiled into the program brotli-compressed, keyed by URL path.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "error/result.h"

namespace shell {

// One embedded file. The table is generated at build time (cmake/embed_assets.cmake) and lives
// as long as the program.
struct Asset {
    // Absolute URL path, e.g. "/index.html" or "/assets/index-1a2b3c4d.js".
    std::string_view path;
    // The brotli stream of the file.
    std::span<const unsigned char> stored;
    // The file's length once decoded.
    std::size_t decoded_size;
};

// The entry with exactly this path, or nullptr.
const Asset* find_asset(std::span<const Asset> table, std::string_view path);

// Decodes the asset anew on every call (nothing is cached). A stream that is corrupt or does not
// decode to exactly decoded_size bytes is an error.
Result<std::string> read_asset(const Asset& asset);

// The page the main window shows, compiled in by the program build (library harbrek_page_assets).
std::span<const Asset> page_assets();

} // namespace shell
