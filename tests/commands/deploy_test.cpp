// The deploy profile commands dispatched in-process through the command table, on a fresh migrated
// database and a real git repository: the stored profile as answered, the refusals with their
// exact texts, the feature gate, the list order, NOT_FOUND answers, the host's delete and a stored
// row that no longer reads; and the step plan built for a stored profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <vector>

#include "command_harness.h"
#include "process/run.h"
#include "services/deploy/service.h"
#include "support/temp_dir.h"

namespace {

using test_support::error_record;

// Sends deploy commands through the app's command table and compares the answers with exact JSON
// or error records. Each test gets its own host and a repository with one commit, builds its input
// as JSON text from those, and then reads the stored state back through the list command. Rows are
// changed directly in SQL where a test needs a state that the commands would not produce, such as
// equal change times or an unreadable value. The two error records here are shared by several
// tests.
const std::string gate_closed =
    error_record("FORBIDDEN", "Harbrek Deploy is disabled in Settings. Enable it under General → Deploy.");
const std::string profile_not_found = error_record("NOT_FOUND", "Deploy profile was not found.");

// Runs git in the folder and answers its standard output; fails the test when git fails.
std::string git(const std::filesystem::path& folder, std::vector<std::string> arguments) {
    // The identity is given on the command line so that a commit works on a machine with no git
    // user configured.
    std::vector<std::string> argv{"git", "-c", "user.name=Deploy Test", "-c", "user.email=deploy@test.invalid"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto ran = process::run_blocking({.argv = std::move(argv), .working_directory = folder});
    // When git ran but failed, the message is its error output; when it could not be started, it
    // is the launch error.
    EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err : ran.error().message);
    // The expectation above does not stop the caller, so a failed launch yields an empty text to
    // carry on with.
    return ran ? ran->out : std::string();
}

// Starts each test with a stored host and a clean repository on branch main. The input built here
// is valid as it stands, so a test only changes the part it is about.
class DeployProfileCommandsTest : public test_support::CommandHarness {
protected:
    DeployProfileCommandsTest() {
        // The runner is attached before the service goes into the app state, so the run commands
        // have it from the first dispatch.
        auto service = std::make_shared<services::deploy::profiles::DeployService>(m_db.pool());
        service->attach_runner(std::make_shared<services::deploy::runner::DeployRunner>(m_db.pool()));
        m_app.state.add(service);
        m_host = ok("hosts_create",
                    R"({"input":{"label":"web","address":"10.0.0.5","port":22,"username":"root","authMethod":"agent"}})")
                     ["id"]
                         .get<std::string>();
        m_repo = m_dir.path() / "site";
        std::filesystem::create_directories(m_repo);
        // The branch is named explicitly because git's default can be configured, and the tests
        // expect "main" as the local branch.
        git(m_repo, {"init", "-q", "-b", "main"});
        std::ofstream(m_repo / "index.html") << "<h1>site</h1>\n";
        git(m_repo, {"add", "index.html"});
        git(m_repo, {"commit", "-q", "-m", "first"});
    }

    // The acceptance input with `extra` spliced in before its closing brace.
    std::string input(std::string_view name = " Site ", std::string_view extra = "",
                      std::string_view host = "") const {
        // The text is joined without JSON escaping, so arguments must already be valid inside a
        // JSON string. `extra` has to begin with a comma, and an empty `host` means the one made
        // in the constructor.
        return R"({"name":")" + std::string(name) + R"(","hostId":")" + std::string(host.empty() ? m_host : host) +
               R"(","localPath":")" + m_repo.string() +
               R"(","remotePath":"/srv/app/","environment":"production","branch":"main","syncStrategy":"rsync")" +
               std::string(extra) + "}";
    }

    json::Record create(std::string_view name = " Site ", std::string_view extra = "") {
        return ok("deploy_profiles_create", R"({"input":)" + input(name, extra) + "}");
    }

    // The switch as the settings dialog leaves it in the row's config column.
    void set_deploy_enabled(bool enabled) {
        // Reading the settings first makes sure the row exists; otherwise the UPDATE could match
        // nothing and leave the switch as it was.
        ok("settings_get", "{}");
        // json('true') stores a JSON boolean; the bare text would be stored as a JSON string.
        m_db.execute(std::string("UPDATE settings SET config = json_set(config, '$.deployEnabled', json('") +
                     (enabled ? "true" : "false") + "')) WHERE id = 'default'");
    }

    // The whole list as text, so that two snapshots can be compared for any change in content or
    // order.
    std::string listed_table() {
        return json::write(ok("deploy_profiles_list", "{}"));
    }

    test_support::TempDir m_dir;
    std::filesystem::path m_repo;
    std::string m_host;
};

TEST_F(DeployProfileCommandsTest, CreateAnswersTheStoredProfileWithTheLocalRevision) {
    const auto created = create();
    const std::string id = created["id"];
    // The 36 characters after the prefix are the length of a UUID written with its dashes.
    EXPECT_TRUE(std::regex_match(id, std::regex("^deploy_[0-9a-f-]{36}$"))) << id;
    // The output of rev-parse ends with a newline, which is cut off where the revision is put into
    // the expected text.
    const std::string head = git(m_repo, {"rev-parse", "HEAD"});
    const std::string time = std::to_string(created["createdAt"].get<std::int64_t>());
    EXPECT_GE(created["updatedAt"].get<std::int64_t>(), created["createdAt"].get<std::int64_t>());
    // updatedAt may be later than createdAt, so the copy gets the creation time in both places and
    // one `time` text serves for both. The original stays untouched for the comparison with the
    // get answer below.
    auto expected = created;
    expected["updatedAt"] = created["createdAt"];
    EXPECT_EQ(json::write(expected),
              R"({"id":")" + id + R"(","name":"Site","hostId":")" + m_host + R"(","localPath":")" + m_repo.string() +
                  R"(","remotePath":"/srv/app/","environment":"production","branch":"main","syncStrategy":"rsync",)"
                  R"("releaseStrategy":"direct","excludePatterns":[],"buildCommand":null,"buildLocal":false,)"
                  R"("artifactPath":null,"remoteBuildCommand":null,"restartCommand":null,"bareRepoUrl":null,)"
                  R"("hookInstallPath":null,"healthCheckUrl":null,"nginxEnabled":false,"nginxServerName":null,)"
                  R"("nginxRoute":null,"lastLocalRevision":")" +
                  head.substr(0, head.find('\n')) +
                  R"(","lastLocalBranch":"main","lastLocalDirty":false,"lastRemoteRevision":null,)"
                  R"("lastRemoteProbeAt":null,"lastStatusJson":{},"createdAt":)" +
                  time + R"(,"updatedAt":)" + time + R"(,"lastUsedAt":null})");
    EXPECT_EQ(ok("deploy_profiles_get", R"({"id":")" + id + R"("})"), created);

    // A dirty tree is seen; a missing folder still creates the profile, without local state.
    std::ofstream(m_repo / "new.txt") << "x";
    // The update looks at the repository again: the untracked new.txt makes it dirty, while the
    // creation time stays.
    const auto updated = ok("deploy_profiles_update", R"({"id":")" + id + R"(","input":)" + input("Site 2") + "}");
    EXPECT_EQ(updated["lastLocalDirty"], true);
    EXPECT_EQ(updated["createdAt"], created["createdAt"]);
    // The repository path is swapped for a folder that does not exist. The position comes from a
    // second call of input with the same name, which yields the same text, so it fits the string
    // being changed.
    const auto missing = ok("deploy_profiles_create",
                            R"({"input":)" + input("Gone", "").replace(input("Gone").find(m_repo.string()),
                                                                       m_repo.string().size(),
                                                                       (m_dir.path() / "nowhere").string()) +
                                "}");
    EXPECT_EQ(missing["name"], "Gone");
    EXPECT_TRUE(missing["lastLocalRevision"].is_null());
    EXPECT_TRUE(missing["lastLocalBranch"].is_null());
}

TEST_F(DeployProfileCommandsTest, RefusesInputWithTheExactTextAndStoresNothing) {
    const std::string atomic_git_push = "Atomic releases apply to rsync and sftp profiles. git_push already deploys "
                                        "atomically via the server-side hook.";
    // Each case spoils otherwise valid input. The second one has a blank name and a blank branch,
    // which shows that the name is checked first. The git_push case also gives an acceptable bare
    // repo URL, so only its release strategy is left to refuse.
    const struct {
        std::string input;
        std::string message;
    } cases[] = {
        {input(" Site ", "", "host_missing"), "Host does not exist."},
        {input("  ", R"(,"branch":" ")"), "Profile name is required."},
        {input(" Site ", R"(,"branch":" -x")"), "Branch name cannot start with '-'."},
        {input(" Site ", R"(,"excludePatterns":["node_modules","a;b"])"),
         "Exclude patterns contain shell metacharacters that cannot be transferred safely."},
        {input(" Site ", R"(,"bareRepoUrl":"host:/srv/app.git")"), "Bare repo URL must start with ssh://, file://, or /."},
        {input(" Site ", R"(,"bareRepoUrl":"ssh://u:pw@h/srv/app.git")"),
         "Bare repo URL must not contain a password. Use an SSH key for the server instead."},
        {input(" Site ", R"(,"syncStrategy":"git_push","bareRepoUrl":"/srv/app.git","releaseStrategy":"atomic")"),
         atomic_git_push},
        {input(" Site ", R"(,"healthCheckUrl":"https://u:tok@h/h")"), "Health check URL must not contain a password."},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.message);
        // A repeated key is refused by the reader, so "branch" and "syncStrategy" given again in
        // `extra` replace the defaults instead.
        std::string text = test_case.input;
        // For the branch " -x" the default "branch":"main", is found, then a second "branch" after
        // it, so the 16 characters of the default are erased. Both defaults include their trailing
        // comma, and as `extra` begins with one, the remaining text is still valid JSON.
        for (const char* key : {R"("branch":"main",)", R"("syncStrategy":"rsync",)"}) {
            const auto first = text.find(key);
            // A default stays when its key is given only once; erasing it then would test a
            // missing field instead of the case's own message.
            if (first != std::string::npos &&
                text.find(std::string(key).substr(0, std::string(key).find(':')), first + 1) != std::string::npos)
                text.erase(first, std::string(key).size());
        }
        EXPECT_EQ(rejected("deploy_profiles_create", R"({"input":)" + text + "}"),
                  error_record("VALIDATION", test_case.message));
    }
    // One check after the loop covers all the cases, since a profile stored by an earlier one
    // would still be listed.
    EXPECT_EQ(listed_table(), "[]");
}

TEST_F(DeployProfileCommandsTest, TheGateClosesEveryCommandAndOpensAtOnce) {
    const std::string id = create()["id"];
    // Taken while the gate is open, because the list command is refused too once it closes.
    const std::string before = listed_table();
    set_deploy_enabled(false);
    // The profile calls carry valid arguments and would succeed with the gate open. The run calls
    // name a run that does not exist, so getting the gate's text shows that it is checked before
    // the lookup.
    const std::pair<const char*, std::string> calls[] = {
        {"deploy_profiles_list", "{}"},
        {"deploy_profiles_get", R"({"id":")" + id + R"("})"},
        {"deploy_profiles_create", R"({"input":)" + input("Other") + "}"},
        {"deploy_profiles_update", R"({"id":")" + id + R"(","input":)" + input("Renamed") + "}"},
        {"deploy_profiles_delete", R"({"id":")" + id + R"("})"},
        {"deploy_plan_build", R"({"args":{"profileId":")" + id + R"("}})"},
        {"deploy_run_start", R"({"args":{"profileId":")" + id + R"("}})"},
        {"deploy_run_cancel", R"({"runId":"run_1"})"},
        {"deploy_run_get", R"({"runId":"run_1"})"},
        {"deploy_run_list", R"({"args":{}})"},
    };
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rejected(name, args), gate_closed);
    }
    set_deploy_enabled(true);
    // The same list again means that the refused create, update and delete changed nothing. The
    // new setting applies to the very next command, with no restart or reload.
    EXPECT_EQ(listed_table(), before);
    EXPECT_EQ(ok("deploy_run_list", R"({"args":{}})"), json::Record::array()) << "no run was created";
    ok("deploy_profiles_delete", R"({"id":")" + id + R"("})");
}

// A missing settings row counts as deploy being enabled: the command is answered and the row is
// there afterwards.
TEST_F(DeployProfileCommandsTest, WithoutASettingsRowTheFirstCommandCreatesItAndProceeds) {
    m_db.execute("DELETE FROM settings");
    EXPECT_EQ(listed_table(), "[]");
    EXPECT_EQ(ok("settings_get", "{}")["id"], "default");
}

TEST_F(DeployProfileCommandsTest, ListsByChangeThenNameAndAnswersNotFound) {
    std::vector<std::string> ids;
    // Created in the reverse of the expected order, so insertion order cannot pass for sorting.
    // ids[0] is gamma and ids[1] is Beta.
    for (const char* name : {"gamma", "Beta", "alpha"})
        ids.push_back(create(name)["id"]);
    // Equal change times leave only the name to decide the order.
    m_db.execute("UPDATE deploy_profiles SET updated_at = 1000");
    std::vector<std::string> names;
    for (const auto& profile : ok("deploy_profiles_list", "{}"))
        names.push_back(profile["name"]);
    // Case is ignored: by byte value "Beta" would come before "alpha".
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "gamma"}));

    ok("deploy_profiles_delete", R"({"id":")" + ids[0] + R"("})");
    // The second delete of the same id finds no row and says so, instead of passing as done.
    EXPECT_EQ(rejected("deploy_profiles_delete", R"({"id":")" + ids[0] + R"("})"), profile_not_found);
    EXPECT_EQ(rejected("deploy_profiles_update", R"({"id":"deploy_missing","input":)" + input() + "}"),
              profile_not_found);
    EXPECT_EQ(rejected("deploy_profiles_get", R"({"id":"deploy_missing"})"), profile_not_found);
    // The host is checked first.
    EXPECT_EQ(rejected("deploy_profiles_update",
                       R"({"id":"deploy_missing","input":)" + input(" Site ", "", "host_missing") + "}"),
              error_record("VALIDATION", "Host does not exist."));

    // A stored text outside its enumeration is a database fault.
    m_db.execute("UPDATE deploy_profiles SET release_strategy = 'Atomic' WHERE id = '" + ids[1] + "'");
    // The stored values are case-sensitive, so 'Atomic' is not read as 'atomic'. The caller gets a
    // general text that names neither the column nor the value.
    const std::string database_failed =
        error_record("DATABASE", "The local database operation failed. Please try again.");
    EXPECT_EQ(rejected("deploy_profiles_get", R"({"id":")" + ids[1] + R"("})"), database_failed);
    // One unreadable row fails the whole list; it is not skipped in favour of the other profile.
    EXPECT_EQ(rejected("deploy_profiles_list", "{}"), database_failed);

    // Deleting the host takes its profiles with it.
    ok("hosts_delete", R"({"id":")" + m_host + R"("})");
    EXPECT_EQ(listed_table(), "[]");
}

// Fills in every optional command so that the plan has all eight steps, then checks the dry run,
// refused arguments and a stored path the plan will not accept.
TEST_F(DeployProfileCommandsTest, PlanBuildAnswersThePlanOfTheStoredProfile) {
    const std::string id =
        create(" Site ", R"(,"releaseStrategy":"atomic","buildLocal":true,"buildCommand":"npm run build",)"
                         R"("remoteBuildCommand":"npm ci","restartCommand":" systemctl restart app ",)"
                         R"("healthCheckUrl":"http://127.0.0.1:8080/health?token=abc")")["id"];
    const std::string before = listed_table();

    const auto plan = ok("deploy_plan_build", R"({"args":{"profileId":")" + id + R"("}})");
    // The release id is made when the plan is built, so it is read from the answer and used to
    // work out the expected paths.
    const std::string rel = plan["releaseId"];
    EXPECT_TRUE(std::regex_match(rel, std::regex(R"(^rel_\d+_[0-9a-f]{8}$)"))) << rel;
    // The stored path ends in a slash, and joining must not double it: "/srv/app/" gives
    // "/srv/app/releases/rel_...".
    const std::string d = "/srv/app/releases/" + rel;
    std::vector<std::string> summaries;
    for (const auto& step : plan["steps"])
        summaries.push_back(step["summary"]);
    // The order matters: everything is built in the new release directory before the symlink is
    // swapped, the restart and health check follow the swap, and old releases are pruned last.
    EXPECT_EQ(summaries, (std::vector<std::string>{
                             "Local build (local)", "Prepare release directory (remote)", "Sync files → root@10.0.0.5:" + d,
                             "Remote build (remote)", "Activate release (atomic symlink swap) (remote)",
                             "Restart service (remote)",
                             "Health check GET http://127.0.0.1:8080/health?token=[REDACTED]",
                             "Prune old releases (remote)"}));
    // The summary above hides the token, but the command keeps it, since the request needs the
    // real value.
    EXPECT_EQ(plan["steps"][6]["command"], "curl -fsS --max-time 30 'http://127.0.0.1:8080/health?token=abc'");
    // The remote build runs inside the new release directory, not in the one being served.
    EXPECT_EQ(plan["steps"][3]["command"], "cd '" + d + "' && npm ci");
    EXPECT_EQ(plan["profileId"], id);
    EXPECT_EQ(plan["hasRemoteExec"], true);
    EXPECT_TRUE(plan["rollbackOfRunId"].is_null());
    // The keys are compared in order, so moving a field in the answer fails here as well as adding
    // or dropping one.
    std::vector<std::string> keys;
    for (const auto& [key, value] : plan.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"profileId", "steps", "buildLocal", "hasSync", "hasRemoteExec",
                                              "environment", "rollbackOfRunId", "releaseId"}));

    // The array form with the dry-run flag.
    const auto dry = ok("deploy_plan_build", R"({"args":[")" + id + R"(",true]})");
    // A dry run has just a preview and a verify step. It changes nothing on the server, so there
    // is no release id and no remote execution, even though the profile is atomic.
    ASSERT_EQ(dry["steps"].size(), 2u);
    EXPECT_EQ(dry["steps"][0]["risk"], "read");
    EXPECT_TRUE(dry["steps"][0]["summary"].get<std::string>().starts_with("Preview rsync → "));
    EXPECT_EQ(dry["steps"][1]["kind"], "verify");
    EXPECT_TRUE(dry["releaseId"].is_null());
    EXPECT_EQ(dry["hasRemoteExec"], false);
    // Leaving out the flag in the array form means a real plan, with the same eight steps as the
    // object form.
    EXPECT_EQ(ok("deploy_plan_build", R"({"args":[")" + id + R"("]})")["steps"].size(), 8u);

    // Arguments the bridge refuses, and an unknown profile.
    for (const std::string args : {R"({"args":["a",true,1]})", R"({"args":{"profileId":"a","dryRun":null}})",
                                   R"({"args":{"dryRun":true}})", R"({})"}) {
        SCOPED_TRACE(args);
        // The four refused forms are one element too many, null for the flag, no profile id, and
        // no args at all. Such a refusal is a plain text that mentions args, unlike the structured
        // record for a well-formed call with an unknown id.
        const auto refused = call("deploy_plan_build", args);
        EXPECT_FALSE(refused.ok);
        EXPECT_TRUE(refused.value.is_string()) << json::write(refused.value);
        EXPECT_NE(refused.value.get<std::string>().find("args"), std::string::npos);
    }
    EXPECT_EQ(rejected("deploy_plan_build", R"({"args":{"profileId":"deploy_missing"}})"), profile_not_found);

    // A remote path with ".." stored before it was refused on input is refused by the plan.
    m_db.execute("UPDATE deploy_profiles SET remote_path = '/srv/a..b' WHERE id = '" + id + "'");
    // The two dots sit inside a name here, '/srv/a..b', and the plan refuses the path all the
    // same.
    EXPECT_EQ(rejected("deploy_plan_build", R"({"args":{"profileId":")" + id + R"("}})"),
              error_record("VALIDATION", "Remote path must not contain '..' traversal segments."));
    // Putting the path back by SQL leaves updatedAt alone, so the list can match the earlier
    // snapshot and show that building plans wrote nothing to the profile.
    m_db.execute("UPDATE deploy_profiles SET remote_path = '/srv/app/' WHERE id = '" + id + "'");
    EXPECT_EQ(listed_table(), before);
}

} // namespace
