// A fresh database with the real migrations in its own temp folder, for repository tests.
#pragma once

#include <memory>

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

private:
    TestClock m_clock;
    TempDir m_dir;
    std::shared_ptr<storage::Pool> m_pool;
};

} // namespace test_support
