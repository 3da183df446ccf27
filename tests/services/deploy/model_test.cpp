// The deploy profile input's cleaning and refusals (a table of inputs and their exact messages),
// the health-check URL check, the Nginx helpers, and the reading of stored rows.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/json.h"
#include "services/deploy/context.h"
#include "services/deploy/model.h"
#include "services/deploy/model_json.h"
#include "storage/models/deploy_profile.h"

namespace {

using namespace services::deploy::model;

// A plain rsync profile that passes the rules. The cases below spoil or vary a fresh copy, so a
// refusal can be traced to the change the case made and not to the starting values.
DeployProfileInput base_input() {
    DeployProfileInput input;
    input.name = "Site";
    input.host_id = "host_1";
    input.local_path = "/home/me/site";
    input.remote_path = "/srv/app/";
    input.environment = DeployEnvironment::Production;
    input.branch = "main";
    input.sync_strategy = DeploySyncStrategy::Rsync;
    return input;
}

// The bare repository has to be set here, because git_push profiles are refused without one and
// cases about branches or hooks would get that message instead of their own.
DeployProfileInput git_push_input() {
    auto input = base_input();
    input.sync_strategy = DeploySyncStrategy::GitPush;
    input.bare_repo_url = "/srv/app.git";
    return input;
}

// Automatic Nginx setup needs an Atomic rsync or SFTP profile, a server name, a route and a remote
// path of plain characters, so all of these are filled in. The route has no slashes because
// normalize() adds them.
DeployProfileInput nginx_input() {
    auto input = base_input();
    input.remote_path = "/srv/app";
    input.release_strategy = DeployReleaseStrategy::Atomic;
    input.nginx_enabled = true;
    input.nginx_server_name = "deploy.test";
    input.nginx_route = "site";
    return input;
}

// The input is built by a function, so each row makes its own when the loop reaches it. The
// message is a bare pointer, and its text must outlive the table.
struct RefusalCase {
    const char* label;
    std::function<DeployProfileInput()> make;
    const char* message;
};

// Texts are stripped before they are judged, so " -x" fails as a branch starting with a minus.
// When two rules are broken the first one checked speaks: a blank name together with a blank
// branch reports the name. Some rules depend on the strategy (branch syntax, hook path), while
// shell characters in the bare repository URL are refused on rsync profiles too.
TEST(DeployProfileInputTest, RefusesEachRuleWithItsOwnMessage) {
    // Held in a named string because its row keeps only the c_str() pointer; a temporary would be
    // gone before the loop reads the message.
    const std::string atomic_git_push = "Atomic releases apply to rsync and sftp profiles. git_push already "
                                        "deploys atomically via the server-side hook.";
    // Two rows sit just past a length limit. A route of "/" + 159 letters + "/" is 161 bytes and
    // is refused, while the accepted list below has one with 158 letters, 160 bytes. The server
    // name row uses 254 bytes. Exclude patterns are refused for what rsync would read once outer
    // blanks are gone, so " ! " counts as "!".
    const RefusalCase cases[] = {
        {"blank name and branch: the name comes first",
         [] { auto in = base_input(); in.name = "  "; in.branch = " "; return in; }, "Profile name is required."},
        {"blank host", [] { auto in = base_input(); in.host_id = "\t"; return in; }, "Host is required."},
        {"blank local path", [] { auto in = base_input(); in.local_path = ""; return in; }, "Local path is required."},
        {"blank remote path", [] { auto in = base_input(); in.remote_path = " "; return in; }, "Remote path is required."},
        {"blank branch", [] { auto in = base_input(); in.branch = " "; return in; }, "Branch is required."},
        {"branch starting with a minus once stripped",
         [] { auto in = base_input(); in.branch = " -x"; return in; }, "Branch name cannot start with '-'."},
        {"a git push branch git refuses, once stripped",
         [] { auto in = git_push_input(); in.branch = " * "; return in; }, "Branch name is not a valid git branch name."},
        {"a git push branch with a blank inside",
         [] { auto in = git_push_input(); in.branch = "feature x"; return in; },
         "Branch name is not a valid git branch name."},
        {"a git push branch starting with a minus keeps its own text",
         [] { auto in = git_push_input(); in.branch = "-x"; return in; }, "Branch name cannot start with '-'."},
        {"an exclude that clears rsync's list",
         [] { auto in = base_input(); in.exclude_patterns = {"dist", " ! "}; return in; },
         "Exclude patterns contain shell metacharacters that cannot be transferred safely."},
        {"an exclude rsync reads as an include rule",
         [] { auto in = base_input(); in.exclude_patterns = {"+ .env"}; return in; },
         "Exclude patterns contain shell metacharacters that cannot be transferred safely."},
        {"an exclude rsync reads as an exclude rule",
         [] { auto in = base_input(); in.exclude_patterns = {"\t- index.html"}; return in; },
         "Exclude patterns contain shell metacharacters that cannot be transferred safely."},
        {"semicolon in an exclude",
         [] { auto in = base_input(); in.exclude_patterns = {"node_modules", "a;b"}; return in; },
         "Exclude patterns contain shell metacharacters that cannot be transferred safely."},
        {"command substitution in an exclude",
         [] { auto in = base_input(); in.exclude_patterns = {"$(id)"}; return in; },
         "Exclude patterns contain shell metacharacters that cannot be transferred safely."},
        {"build locally without a command (blanks count as none)",
         [] { auto in = base_input(); in.build_local = true; in.build_command = "   "; return in; },
         "buildLocal needs a buildCommand to know what to run locally."},
        {"artifact path without a local build",
         [] { auto in = base_input(); in.artifact_path = "dist"; return in; },
         "artifactPath only makes sense when buildLocal is enabled."},
        {"git push without a bare repository",
         [] { auto in = git_push_input(); in.bare_repo_url = " "; return in; },
         "Git push profiles require a bare repo URL (e.g. ssh://user@host/var/repo/app.git)."},
        {"shell characters in the bare repository, also on rsync",
         [] { auto in = base_input(); in.bare_repo_url = "/srv/a;b.git"; return in; },
         "Bare repo URL contains characters that cannot be safely embedded in a shell command."},
        {"scp form of a bare repository",
         [] { auto in = git_push_input(); in.bare_repo_url = "host:/srv/app.git"; return in; },
         "Bare repo URL must start with ssh://, file://, or /."},
        {"scheme in capitals",
         [] { auto in = git_push_input(); in.bare_repo_url = "SSH://host/srv/app.git"; return in; },
         "Bare repo URL must start with ssh://, file://, or /."},
        {"password in the bare repository URL",
         [] { auto in = git_push_input(); in.bare_repo_url = "ssh://u:pw@h/srv/app.git"; return in; },
         "Bare repo URL must not contain a password. Use an SSH key for the server instead."},
        {"relative hook path",
         [] { auto in = git_push_input(); in.hook_install_path = "hooks/post-receive"; return in; },
         "Hook install path must be an absolute path on the server."},
        {"hook path with another ending",
         [] { auto in = git_push_input(); in.hook_install_path = "/srv/hooks/post-receive.sh"; return in; },
         "Hook install path must end with /hooks/post-receive."},
        {"hook path on an rsync profile",
         [] { auto in = base_input(); in.hook_install_path = "/srv/app.git/hooks/post-receive"; return in; },
         "Hook install path only makes sense for git_push profiles."},
        {"git push with atomic releases",
         [] { auto in = git_push_input(); in.release_strategy = DeployReleaseStrategy::Atomic; return in; },
         atomic_git_push.c_str()},
        {"health check in capitals",
         [] { auto in = base_input(); in.health_check_url = "HTTP://h/health"; return in; },
         "Health check URL must start with http:// or https://."},
        {"health check with a quote",
         [] { auto in = base_input(); in.health_check_url = "http://h/it's"; return in; },
         "Health check URL contains invalid characters."},
        {"health check with a password",
         [] { auto in = base_input(); in.health_check_url = "https://u:tok@h/h"; return in; },
         "Health check URL must not contain a password."},
        {"nginx on a direct git push profile",
         [] { auto in = git_push_input(); in.nginx_enabled = true; return in; },
         "Automatic Nginx setup requires an Atomic rsync or SFTP profile."},
        {"nginx without a server name",
         [] { auto in = nginx_input(); in.nginx_server_name = " "; return in; },
         "Nginx server name is required when automatic setup is enabled."},
        {"nginx server name with a blank",
         [] { auto in = nginx_input(); in.nginx_server_name = "a b"; return in; },
         "Nginx server name must be a hostname or IP address without spaces."},
        {"nginx server name of 254 bytes",
         [] { auto in = nginx_input(); in.nginx_server_name = std::string(254, 'a'); return in; },
         "Nginx server name must be a hostname or IP address without spaces."},
        {"nginx without a route", [] { auto in = nginx_input(); in.nginx_route.reset(); return in; },
         "Nginx public path is required when automatic setup is enabled."},
        {"nginx route of one slash", [] { auto in = nginx_input(); in.nginx_route = "/"; return in; },
         "Nginx public path must look like /my-site/ and use only letters, numbers, '-' or '_'."},
        {"nginx route with a dot", [] { auto in = nginx_input(); in.nginx_route = "/a.b/"; return in; },
         "Nginx public path must look like /my-site/ and use only letters, numbers, '-' or '_'."},
        {"nginx route of 161 bytes",
         [] { auto in = nginx_input(); in.nginx_route = "/" + std::string(159, 'a') + "/"; return in; },
         "Nginx public path must look like /my-site/ and use only letters, numbers, '-' or '_'."},
        {"nginx remote path with a blank",
         [] { auto in = nginx_input(); in.remote_path = "/srv/my app"; return in; },
         "Automatic Nginx setup needs an absolute remote path using only letters, numbers, '/', '-', '_' or '.'."},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.label);
        // normalize() gives back either the cleaned input or the error, so a false result here
        // means a refusal.
        auto refused = test_case.make().normalize();
        // An accepted row has no error to compare, so the test stops here before error() is read;
        // the rows after it are then not run.
        ASSERT_FALSE(refused);
        // Comparing whole AppError values checks that the refusal is a validation error as well as
        // its wording.
        EXPECT_EQ(refused.error(), AppError::validation(test_case.message));
    }
}

// These are near misses of the refusals above, there to show that a rule is not wider than
// intended. "feature x" is a fine branch on rsync but not on git_push, and "!x" is a fine exclude
// where "!" alone is not.
TEST(DeployProfileInputTest, AcceptsWhatTheRulesAllow) {
    // The last row has a blank in both the remote path and the server name. It passes because the
    // Nginx rules apply only when nginx_enabled is set, which base_input() leaves off.
    const std::function<DeployProfileInput()> accepted[] = {
        [] { auto in = base_input(); in.branch = " feature x "; return in; },
        [] { auto in = base_input(); in.exclude_patterns = {" dist ", "", "$HOME"}; return in; },
        [] { auto in = base_input(); in.exclude_patterns = {"!x", "+_x", "-x", " ", "", "+ "}; return in; },
        // Git's rules are for the branch a profile pushes; others keep theirs as given.
        [] { auto in = base_input(); in.branch = "*"; return in; },
        [] { auto in = git_push_input(); in.branch = " release/2024.1 "; return in; },
        [] { auto in = git_push_input(); in.branch = "@"; return in; },
        [] { auto in = git_push_input(); in.branch = "\u00fcmlaut"; return in; },
        [] { auto in = base_input(); in.bare_repo_url = "ssh://deploy@host/srv/app.git"; return in; },
        [] { auto in = git_push_input(); in.bare_repo_url = "file:///srv/app.git"; return in; },
        [] { auto in = git_push_input(); in.hook_install_path = "/srv/app.git/hooks/post-receive"; return in; },
        [] { auto in = git_push_input(); in.hook_install_path = "/hooks/post-receive"; return in; },
        [] { auto in = base_input(); in.health_check_url = "http://"; return in; },
        [] { auto in = base_input(); in.health_check_url = "http://user@h/health?a=b:c"; return in; },
        [] { auto in = nginx_input(); in.nginx_route = "/" + std::string(158, 'a') + "/"; return in; },
        [] { auto in = nginx_input(); in.nginx_server_name = "[::1]"; return in; },
        [] { auto in = nginx_input(); in.nginx_server_name = "web-1:8080"; return in; },
        [] { auto in = base_input(); in.remote_path = "/srv/my app"; in.nginx_server_name = "a b"; return in; },
    };
    for (std::size_t i = 0; i < std::size(accepted); ++i) {
        SCOPED_TRACE(i);
        auto cleaned = accepted[i]().normalize();
        // A failed expectation does not end the loop, so one run shows all the rows that were
        // refused, each with its message.
        EXPECT_TRUE(cleaned) << (cleaned ? "" : cleaned.error().message);
    }
}

// Outer blanks are dropped from ordinary texts, but exclude patterns must come back byte for byte,
// empty entries included, even though their check looks past the blanks.
TEST(DeployProfileInputTest, CleansTextsAndKeepsExcludesAsGiven) {
    auto input = base_input();
    input.name = " Site ";
    input.branch = " main ";
    input.exclude_patterns = {" dist ", "", "$HOME"};
    // An optional text of blanks alone becomes no value rather than an empty string, so later code
    // sees no restart command at all.
    input.restart_command = "  ";
    input.health_check_url = "  http://h/health  ";
    // The route gets its leading and trailing slash here although Nginx setup is off: " docs/beta
    // " is stripped, then becomes "/docs/beta/".
    input.nginx_route = " docs/beta ";
    // With Nginx setup off the name is only stripped. The same inner blank is refused once setup
    // is enabled.
    input.nginx_server_name = " a b ";
    const auto cleaned = input.normalize();
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->name, "Site");
    EXPECT_EQ(cleaned->branch, "main");
    EXPECT_EQ(cleaned->exclude_patterns, (std::vector<std::string>{" dist ", "", "$HOME"}));
    EXPECT_EQ(cleaned->restart_command, std::nullopt);
    EXPECT_EQ(cleaned->health_check_url, "http://h/health");
    EXPECT_EQ(cleaned->nginx_route, "/docs/beta/");
    EXPECT_EQ(cleaned->nginx_server_name, "a b");
}

// The optional keys may be left out and fall back to Direct, no excludes and false flags. An
// unknown key ("extra") is ignored, and null is accepted for an optional text such as
// buildCommand.
TEST(DeployProfileInputTest, ReadsOnlyTheSevenRequiredKeysWithDefaults) {
    // The neighbouring raw literals join into one JSON text, so the first must end with its comma.
    // The parse result is dereferenced unchecked, which relies on the literal being valid JSON.
    const auto decoded = json::decode<DeployProfileInput>(*json::parse(
        R"({"name":"S","hostId":"h","localPath":"/l","remotePath":"/r","environment":"staging","branch":"main",)"
        R"("syncStrategy":"sftp","extra":1,"buildCommand":null})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->release_strategy, DeployReleaseStrategy::Direct);
    EXPECT_TRUE(decoded->exclude_patterns.empty());
    EXPECT_FALSE(decoded->build_local);
    EXPECT_FALSE(decoded->nginx_enabled);
    EXPECT_EQ(decoded->sync_strategy, DeploySyncStrategy::Sftp);

    // Six required keys are absent here, and the error names one of them, `name`.
    const auto missing = json::decode<DeployProfileInput>(*json::parse(R"({"branch":"main"})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `name`");
    // buildLocal may be absent but not null: it is a plain flag with no empty state, unlike the
    // optional texts.
    const auto null_flag = json::decode<DeployProfileInput>(*json::parse(
        R"({"name":"S","hostId":"h","localPath":"/l","remotePath":"/r","environment":"staging","branch":"main",)"
        R"("syncStrategy":"sftp","buildLocal":null})"));
    EXPECT_FALSE(null_flag);
    // Enum texts must match exactly; "prod" is not taken as short for "production".
    const auto bad_enum = json::decode<DeployProfileInput>(*json::parse(
        R"({"name":"S","hostId":"h","localPath":"/l","remotePath":"/r","environment":"prod","branch":"main",)"
        R"("syncStrategy":"sftp"})"));
    EXPECT_FALSE(bad_enum);
}

// The check strips first and returns the stripped URL, so the caller should use the result and not
// the text it passed in. Blank input is an error of its own.
TEST(DeployHealthCheckUrlTest, StripsOrRefuses) {
    EXPECT_EQ(services::deploy::context::validate_health_check_url("  https://h/x  "), "https://h/x");
    EXPECT_EQ(services::deploy::context::validate_health_check_url("   ").error(),
              AppError::validation("Health check URL cannot be empty."));
    // Stripping touches only the ends, so a newline in the middle survives it and is caught as an
    // invalid character.
    EXPECT_EQ(services::deploy::context::validate_health_check_url("http://h/\nx").error(),
              AppError::validation("Health check URL contains invalid characters."));
    // Only the userinfo counts: a colon after the host, or an "@" in the path, is no password.
    EXPECT_TRUE(services::deploy::context::validate_health_check_url("http://h:8080/a@b:c"));
    // The first colon stands before the "@" that ends the userinfo, so "p" is a password. The
    // second only introduces the port.
    EXPECT_FALSE(services::deploy::context::validate_health_check_url("http://u:p@h:8080/"));
}

// Normalising shapes a route without judging it, so its result can still be refused. Validation is
// a separate step that has to follow.
TEST(DeployNginxRouteTest, NormalisesRoutes) {
    EXPECT_EQ(normalize_nginx_route("app"), "/app/");
    // A run of slashes at the end shrinks to a single one.
    EXPECT_EQ(normalize_nginx_route("/app///"), "/app/");
    EXPECT_EQ(normalize_nginx_route(" docs/beta "), "/docs/beta/");
    // A lone slash is left alone and not doubled; normalize() on a profile with Nginx enabled then
    // refuses it.
    EXPECT_EQ(normalize_nginx_route("/"), "/");
    // Extra slashes at the front are kept, unlike those at the end. The next check shows that
    // validation turns the result down.
    EXPECT_EQ(normalize_nginx_route("//x"), "//x/");
    EXPECT_FALSE(validate_nginx_route("//x/"));
}

// The smallest row that reads back: the three enum columns hold exact lower-case texts and the
// excludes a JSON array. The other fields keep their defaults, which show up as empty texts, nulls
// and zeros in the JSON expected further down.
storage::models::DeployProfileRow stored_row() {
    storage::models::DeployProfileRow row;
    row.id = "deploy_1";
    row.settings.name = "Site";
    row.settings.environment = "production";
    row.settings.sync_strategy = "rsync";
    row.settings.release_strategy = "direct";
    row.settings.exclude_patterns = R"(["a"," b",""])";
    row.last_status_json = "{}";
    return row;
}

// Enum texts and excludes must be exact or the whole row is refused, since they decide what a
// deploy does. The status text and the flag are read leniently.
TEST(DeployProfileRowTest, ReadsStoredTextsExactlyAndTrustsTheRest) {
    const auto profile = profile_from_row(stored_row());
    ASSERT_TRUE(profile);
    // Stored patterns are not stripped or filtered on reading, so " b" and the empty one survive
    // the round trip.
    EXPECT_EQ(profile->settings.exclude_patterns, (std::vector<std::string>{"a", " b", ""}));

    using Change = std::function<void(storage::models::DeployProfileRow&)>;
    // Each change spoils one field. Case counts ("Atomic", "Rsync"), and excludes must be an array
    // holding only strings: a number inside it or an object in its place is refused.
    const Change refused[] = {
        [](auto& row) { row.settings.release_strategy = "Atomic"; },
        [](auto& row) { row.settings.environment = "prod"; },
        [](auto& row) { row.settings.sync_strategy = "Rsync"; },
        [](auto& row) { row.settings.exclude_patterns = "not json"; },
        [](auto& row) { row.settings.exclude_patterns = R"(["a",1])"; },
        [](auto& row) { row.settings.exclude_patterns = R"({"a":"b"})"; },
    };
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE(i);
        // A fresh row each time keeps the faults apart; on a shared row the first bad field would
        // make the later refusals prove nothing.
        auto row = stored_row();
        refused[i](row);
        // A bad row gives the general database error with no word on the field, unlike the
        // validation messages for user input.
        EXPECT_EQ(profile_from_row(row).error(), AppError::database());
    }

    auto row = stored_row();
    // A status text that is not JSON does not block the profile; it is written out as {} at the
    // end.
    row.last_status_json = "not json";
    // A stored flag of 2 reads as true and is written as true, not as a number.
    row.settings.build_local = 2;
    const auto lenient = profile_from_row(row);
    ASSERT_TRUE(lenient);
    EXPECT_TRUE(lenient->settings.build_local);
    // Comparing the full text fixes the key names, their order and that absent values are written
    // as null, not left out. The settings appear at the top level beside id, not in an object of
    // their own, and lastStatusJson is a JSON object, not a quoted string.
    EXPECT_EQ(json::write(json::encode(*lenient)),
              R"({"id":"deploy_1","name":"Site","hostId":"","localPath":"","remotePath":"","environment":"production",)"
              R"("branch":"","syncStrategy":"rsync","releaseStrategy":"direct","excludePatterns":["a"," b",""],)"
              R"("buildCommand":null,"buildLocal":true,"artifactPath":null,"remoteBuildCommand":null,)"
              R"("restartCommand":null,"bareRepoUrl":null,"hookInstallPath":null,"healthCheckUrl":null,)"
              R"("nginxEnabled":false,"nginxServerName":null,"nginxRoute":null,"lastLocalRevision":null,)"
              R"("lastLocalBranch":null,"lastLocalDirty":false,"lastRemoteRevision":null,"lastRemoteProbeAt":null,)"
              R"("lastStatusJson":{},"createdAt":0,"updatedAt":0,"lastUsedAt":null})");
}

} // namespace
