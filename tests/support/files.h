// Small file helpers for tests: write and read whole files, and a folder tree as a map to compare.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace test_support {

// Writes the bytes, replacing the file and creating its parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// True once the file exists (something else writes it); false when the limit passes first.
bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Every folder (as "/") and regular file (its content) below the root, by relative path; other
// entries are left out.
std::map<std::string, std::string> tree_of(const std::filesystem::path& root);

} // namespace test_support
