// The deploy_profiles repository on a fresh migrated database: the revision records, the host check
// inside the write's transaction, and what a delete takes with it.
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "storage/repositories/deploy_profiles.h"
#include "support/database.h"
#include "support/deploy_rows.h"

namespace {

namespace deploy_profiles = storage::repositories::deploy_profiles;

using test_support::deploy_profile_settings;

// GoogleTest builds a new fixture for each test, so each one starts with its own database, holding
// the host but no profile.
class DeployProfilesRepositoryTest : public ::testing::Test {
protected:
    // The host has to exist before create() is called, because a profile that names an unknown
    // host is refused.
    DeployProfilesRepositoryTest() {
        test_support::add_deploy_host(m_db);
    }

    std::string create() { return test_support::add_deploy_profile(m_db, deploy_profile_settings("h1")); }

    test_support::TestDatabase m_db;
};

TEST_F(DeployProfilesRepositoryTest, RecordsRevisionsAndMovesTheChangeTime) {
    const auto id = create();
    ASSERT_TRUE(runtime::block_on(deploy_profiles::record_remote_revision(m_db.pool(), id, "abc", 500)));
    // A missing revision is stored too: it clears "abc" and still moves the probe time from 500 to
    // 600.
    ASSERT_TRUE(runtime::block_on(deploy_profiles::record_remote_revision(m_db.pool(), id, std::nullopt, 600)));
    ASSERT_TRUE(runtime::block_on(
        deploy_profiles::record_local_snapshot(m_db.pool(), id, "def", "main", true, 700)));
    // An unknown id changes nothing and is no error.
    EXPECT_TRUE(runtime::block_on(deploy_profiles::record_remote_revision(m_db.pool(), "deploy_x", "z", 900)));
    const auto row = runtime::block_on(deploy_profiles::get_profile(m_db.pool(), id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->last_remote_revision, std::nullopt);
    EXPECT_EQ(row->last_remote_probe_at, 600);
    EXPECT_EQ(row->last_local_revision, "def");
    EXPECT_EQ(row->last_local_branch, "main");
    // The flag is passed as a bool and read back as the integer 1.
    EXPECT_EQ(row->last_local_dirty, 1);
    // The time of the last write that matched a row. The call for the unknown id carried 900, so a
    // write that hit this profile by mistake would show here.
    EXPECT_EQ(row->updated_at, 700);
    // Neither kind of revision record touches the status text or the time of last use.
    EXPECT_EQ(row->last_status_json, "{}");
    EXPECT_EQ(row->last_used_at, std::nullopt);
}

TEST_F(DeployProfilesRepositoryTest, AMissingHostStoresNothingAndADeleteTakesTheRuns) {
    // Only h1 was added, so h2 is a well-formed id without a host behind it.
    const auto refused = runtime::block_on(deploy_profiles::create_profile(m_db.pool(), deploy_profile_settings("h2")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::validation("Host does not exist."));
    const auto id = create();
    // An update checks the host as well, so an existing profile can't be moved to a missing one.
    EXPECT_EQ(runtime::block_on(deploy_profiles::update_profile(m_db.pool(), id, deploy_profile_settings("h2"))).error(),
              AppError::validation("Host does not exist."));
    // One run with one step gives the delete rows at two levels below the profile.
    m_db.execute("INSERT INTO deploy_runs (id, profile_id, started_at) VALUES ('run_1', '" + id + "', 1)");
    m_db.execute("INSERT INTO deploy_run_steps (id, run_id, step_index, kind, target, summary, command, risk) "
                 "VALUES ('s1', 'run_1', 0, 'sync', 'local', 's', 'c', 'read')");
    ASSERT_TRUE(runtime::block_on(deploy_profiles::delete_profile(m_db.pool(), id)));
    const auto rows = runtime::block_on(deploy_profiles::list_profiles(m_db.pool()));
    ASSERT_TRUE(rows);
    // An empty list covers two things: the refused create left no row behind, and the delete
    // removed the profile.
    EXPECT_TRUE(rows->empty());
    // Deleting an id that is gone is an error, unlike recording a revision for an unknown id,
    // which succeeds without effect.
    EXPECT_EQ(runtime::block_on(deploy_profiles::delete_profile(m_db.pool(), id)).error(),
              AppError::not_found("Deploy profile"));
    // The runs went with the profile: their ids are free again.
    m_db.execute("INSERT INTO hosts (id, label, address, port, username, auth_method, sort_order, created_at, "
                 "updated_at) VALUES ('h3', 'db', '10.0.0.6', 22, 'root', 'agent', 1, 1, 1)");
    // Runs refer to a profile, so a new one is needed before the old run id can be inserted again.
    const auto other = runtime::block_on(deploy_profiles::create_profile(m_db.pool(), deploy_profile_settings("h3")));
    ASSERT_TRUE(other);
    // The same ids 'run_1' and 's1' as before the delete, now under another profile. They would
    // collide with the old rows if the delete had left them in place.
    m_db.execute("INSERT INTO deploy_runs (id, profile_id, started_at) VALUES ('run_1', '" + *other + "', 1)");
    m_db.execute("INSERT INTO deploy_run_steps (id, run_id, step_index, kind, target, summary, command, risk) "
                 "VALUES ('s1', 'run_1', 0, 'sync', 'local', 's', 'c', 'read')");
}

} // namespace
