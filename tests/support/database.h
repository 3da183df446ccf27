// A fresh database with the real migrations in its own temp folder, for repository tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "storage/pool.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace test_support {

class TestDatabase {
public:
    TestDatabase();
    const std::shared_ptr<storage::Pool>& pool() const { return m_pool; }
    // The pool's clock, which stamps the rows written through it: the system clock until set.
    TestClock& clock() { return m_clock; }
    // Runs SQL text on a borrowed connection (test set-up); fails the test on error.
    void execute(std::string_view sql) const;
    // The database file; its write-ahead log is beside it, with "-wal" appended.
    std::filesystem::path file() const;
    // Whether the database file or its write-ahead log holds the bytes anywhere: what was ever
    // written, whether or not a row still shows it.
    bool files_hold(std::string_view bytes) const;

private:
    TestClock m_clock;
    TempDir m_dir;
    std::shared_ptr<storage::Pool> m_pool;
};

} // namespace test_support
