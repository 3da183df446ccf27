// Rows the deploy store tests start from: a saved host and a deploy profile on it.
#pragma once

#include <string>
#include <utility>

#include "runtime/runtime.h"
#include "storage/models/deploy_profile.h"
#include "storage/repositories/deploy_profiles.h"
#include "support/database.h"

namespace test_support {

// The host "h1" ("web", root@10.0.0.5:22).
inline void add_deploy_host(const TestDatabase& db) {
    db.execute("INSERT INTO hosts (id, label, address, port, username, auth_method, sort_order, created_at, "
               "updated_at) VALUES ('h1', 'web', '10.0.0.5', 22, 'root', 'agent', 0, 1, 1)");
}

// A staging rsync profile "Site" from /l to /r on the host.
inline storage::models::DeployProfileSettingsRow deploy_profile_settings(std::string host_id,
                                                                         std::string release_strategy = "direct") {
    return {.name = "Site",
            .host_id = std::move(host_id),
            .local_path = "/l",
            .remote_path = "/r",
            .environment = "staging",
            .branch = "main",
            .sync_strategy = "rsync",
            .release_strategy = std::move(release_strategy),
            .exclude_patterns = "[]"};
}

// Stores the profile through the repository; its id, or "" after a failed expectation.
inline std::string add_deploy_profile(const TestDatabase& db, const storage::models::DeployProfileSettingsRow& settings) {
    auto id = runtime::block_on(storage::repositories::deploy_profiles::create_profile(db.pool(), settings));
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    return id.value_or("");
}

} // namespace test_support
