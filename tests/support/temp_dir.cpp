// TempDir: mkdtemp on creation, recursive removal on destruction.
#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_support {

// Makes a uniquely named folder on creation and, on destruction, deletes the whole tree without
// reporting errors.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "harbrek-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner rights come back first: a folder left without them could not be emptied by an ordinary
    // user.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace test_support
