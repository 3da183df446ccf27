// One host's facts: a finished probe read as facts, and a host's deploy profiles as facts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ai/fleet_drift/collect.h"
#include "services/deploy/model.h"
#include "services/ssh/model.h"

namespace {

using services::ai::fleet_drift::deployment_facts_from;
using services::ai::fleet_drift::FactSet;
using services::ai::fleet_drift::facts_from_probe;
using services::ssh::model::ExecResult;

// Checks the two sources of facts about a host: the output of a finished probe and the stored
// deploy profiles. Probe output is split into key=value lines, and a probe that did not finish
// with status 0, or gave no fact, becomes an error with a code and a redacted message. Profiles
// become three facts each under a key built from the profile's name, or a single marker fact when
// the host has none. Both paths end in a FactSet, so the tests compare complete sets, and an extra
// or missing key fails them.
TEST(FactsFromProbe, ReadsAFinishedProbeAndReportsAFailedOneRedacted) {
    // The line whose key is not valid UTF-8 is dropped as a whole, while an invalid value is kept
    // with the bad byte replaced. The truncated flag does not turn a probe with status 0 into a
    // failure.
    const auto facts = facts_from_probe({.stdout_bytes = "b=2\na=1\nbad\xFF=x\nk=\xFF\n", .exit_status = 0, .truncated = true});
    ASSERT_TRUE(facts.has_value());
    // The three bytes are the UTF-8 form of U+FFFD, the replacement character. The facts compare
    // equal although b came before a in the output.
    EXPECT_EQ(*facts, (FactSet{{"a", "1"}, {"b", "2"}, {"k", "\xEF\xBF\xBD"}}));

    struct Case {
        const char* name;
        ExecResult result;
        const char* code;
        const char* message;
    };
    // A missing exit status counts as failure even though standard output holds the valid line
    // a=1. Both failures take their detail from standard error, trimmed and with the password
    // replaced. Status 0 without a key=value line is a different error, VALIDATION instead of
    // CONFLICT.
    const Case cases[] = {
        {"status 2, a password on standard error", {.stderr_bytes = " password=hunter22\n", .exit_status = 2}, "CONFLICT",
         "Read-only drift probe failed: [redacted:ssh_password]"},
        {"no exit status", {.stdout_bytes = "a=1", .stderr_bytes = "killed"}, "CONFLICT",
         "Read-only drift probe failed: killed"},
        {"status 0 without a fact", {.stdout_bytes = "nothing here\n", .exit_status = 0}, "VALIDATION",
         "The approved drift probe returned no comparable facts."},
    };
    for (const auto& c : cases) {
        const auto failed = facts_from_probe(c.result);
        // Stops the test if a case succeeds unexpectedly, because the error read below exists just
        // for a failed result.
        ASSERT_FALSE(failed.has_value()) << c.name;
        EXPECT_EQ(failed.error().code, c.code) << c.name;
        EXPECT_EQ(failed.error().message, c.message) << c.name;
    }
}

// Sets the fields that the facts are built from and leaves the rest at their defaults. Without a
// revision argument the profile has no last remote revision.
services::deploy::model::DeployProfile profile(std::string name, std::string host, std::string branch,
                                               services::deploy::model::DeployEnvironment environment,
                                               std::optional<std::string> revision = std::nullopt) {
    services::deploy::model::DeployProfile made;
    made.settings.name = std::move(name);
    made.settings.host_id = std::move(host);
    made.settings.branch = std::move(branch);
    made.settings.environment = environment;
    made.last_remote_revision = std::move(revision);
    return made;
}

TEST(DeploymentFacts, ThreeFactsPerProfileOfTheHost) {
    using Environment = services::deploy::model::DeployEnvironment;
    // Names are lower-cased, and characters that do not fit a key become underscores, so the blank
    // and the bracket in "My App (prod)" give two in a row, while the one at the end is stripped.
    // Nothing is left of "()", which falls back to "profile". "Web" and "web" share a key, and the
    // later profile replaces the facts of the earlier one.
    const std::vector<services::deploy::model::DeployProfile> profiles{
        profile("My App (prod)", "A", "main", Environment::Production),
        profile("Web", "A", "develop", Environment::Staging, "abc123"),
        profile("web", "A", "main", Environment::Development, "def456"),
        profile("()", "A", "main", Environment::Production, "r1"),
        profile("Other", "B2", "main", Environment::Production),
    };
    // Four profiles of host A give nine facts and not twelve, because two of them share the key
    // web. The missing revision of the first profile is reported as "unknown" and not left out, so
    // the key can still be compared between hosts.
    EXPECT_EQ(deployment_facts_from(profiles, "A"), (FactSet{
                                                        {"deploy.my_app__prod.branch", "main"},
                                                        {"deploy.my_app__prod.environment", "production"},
                                                        {"deploy.my_app__prod.revision", "unknown"},
                                                        {"deploy.profile.branch", "main"},
                                                        {"deploy.profile.environment", "production"},
                                                        {"deploy.profile.revision", "r1"},
                                                        {"deploy.web.branch", "main"},
                                                        {"deploy.web.environment", "development"},
                                                        {"deploy.web.revision", "def456"},
                                                    }));
    // Host ids match exactly.
    EXPECT_EQ(deployment_facts_from(profiles, "B"), (FactSet{{"deploy.inventory", "no-profiles"}}));
    // With no profiles at all the result is the same marker fact and not an empty set.
    EXPECT_EQ(deployment_facts_from({}, "A"), (FactSet{{"deploy.inventory", "no-profiles"}}));
}

} // namespace
