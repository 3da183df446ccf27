// in_ci and missing_programs.
#include "support/needs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace test_support {

namespace {

bool found_on_path(std::string_view folders, std::string_view program) {
    // For "/usr/bin:/bin" the first pass takes 0 to 8 and moves start to 9; the second ends at 13
    // and start becomes 14, past the size.
    for (std::size_t start = 0; start <= folders.size();) {
        const auto end = std::min(folders.find(':', start), folders.size());
        const auto candidate = std::filesystem::path(folders.substr(start, end - start)) / program;
        // Empty PATH entries are skipped. Directories are excluded separately because X_OK on a
        // directory only means it can be entered.
        if (end > start && ::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

bool in_ci() {
    const char* ci = std::getenv("CI");
    // Only the exact text counts: "1" or "TRUE" is not CI.
    return ci != nullptr && std::string_view(ci) == "true";
}

std::string missing_programs(std::initializer_list<std::string_view> programs) {
    const char* path = std::getenv("PATH");
    std::string missing;
    for (const auto program : programs) {
        // An unset PATH is searched as an empty one, so every program is reported missing.
        if (found_on_path(path != nullptr ? path : "", program))
            continue;
        if (!missing.empty())
            missing += ", ";
        missing += program;
    }
    return missing;
}

} // namespace test_support
