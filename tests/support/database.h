// A fresh database with the real migrations in its own temp folder, for repository tests.
#pragma once

#include <memory>

#include "storage/pool.h"
#include "support/temp_dir.h"

namespace test_support {

class TestDatabase {
public:
    TestDatabase();
    const std::shared_ptr<storage::Pool>& pool() const { return m_pool; }
    // Runs SQL text on a borrowed connection (test set-up); fails the test on error.
    void execute(std::string_view sql) const;

private:
    TempDir m_dir;
    std::shared_ptr<storage::Pool> m_pool;
};

} // namespace test_support
