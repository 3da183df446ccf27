// TestDatabase: AppState::initialize on a temp folder.
#include "support/database.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "runtime/runtime.h"
#include "storage/app_state.h"

namespace test_support {

// Opens a database in a temporary folder and keeps its pool, waiting for the asynchronous
// initialize. A failure throws, since a constructor cannot use gtest's ASSERT macros.
TestDatabase::TestDatabase() {
    storage::PoolOptions options;
    options.clock = m_clock.clock();
    auto state = runtime::block_on(storage::AppState::initialize(file().parent_path(), std::move(options)));
    if (!state)
        throw std::runtime_error("test database: " + state.error().message);
    m_pool = state->pool;
}

// ASSERT leaves just this function: the calling test goes on after a failed statement, with the
// failure recorded.
void TestDatabase::execute(std::string_view sql) const {
    auto lease = m_pool->acquire();
    ASSERT_TRUE(lease.has_value());
    auto done = (*lease)->execute(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message;
}

std::filesystem::path TestDatabase::file() const {
    return m_dir.path() / "data" / storage::database_file_name;
}

bool TestDatabase::files_hold(std::string_view bytes) const {
    // In WAL mode recent commits can still sit in the "-wal" file beside the database, so both are
    // searched. An absent file reads as empty.
    std::filesystem::path wal = file();
    wal += "-wal";
    for (const auto& path : {file(), wal}) {
        std::ifstream in(path, std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (content.find(bytes) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace test_support
