// Whole-file reads and writes for tests.
#include "support/files.h"

#include <fstream>
#include <iterator>

namespace test_support {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) {
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
