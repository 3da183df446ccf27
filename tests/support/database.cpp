// TestDatabase: AppState::initialize on a temp folder.
#include "support/database.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "runtime/runtime.h"
#include "storage/app_state.h"

namespace test_support {

TestDatabase::TestDatabase() {
    storage::PoolOptions options;
    options.clock = m_clock.clock();
    auto state = runtime::block_on(storage::AppState::initialize(m_dir.path() / "data", std::move(options)));
    if (!state)
        throw std::runtime_error("test database: " + state.error().message);
    m_pool = state->pool;
}

void TestDatabase::execute(std::string_view sql) const {
    auto lease = m_pool->acquire();
    ASSERT_TRUE(lease.has_value());
    auto done = (*lease)->execute(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message;
}

} // namespace test_support
