// Whole-file reads and writes for tests.
#include "support/files.h"

#include <fstream>
#include <iterator>
#include <thread>

namespace test_support {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) {
    // A bare file name has an empty parent path, so there is no folder to create.
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file is looked for before the clock is read, so even a zero limit gives one look. Only
// existence counts: the writer may still be adding bytes when this returns true.
bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The root itself gets no entry. With root/a/b.txt the map holds "a" as "/" and "a/b.txt" as its
// content. The map sorts its keys, so two trees compare equal whatever order the folders were
// walked in.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_directory())
            tree[relative] = std::string(1, '/'); // a literal trips a false -Wrestrict in GCC 12
        else if (entry.is_regular_file())
            tree[relative] = read_file(entry.path());
    }
    return tree;
}

} // namespace test_support
