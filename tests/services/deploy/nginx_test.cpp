// The Nginx route script: its refusals and file name, and the script run by /bin/sh as root, and
// as deploy users whose PATH lacks the sbin folders, against an Nginx of the test's own, with curl
// as the client.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process/run.h"
#include "services/deploy/nginx.h"
#include "support/child_process.h"
#include "support/needs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace nginx = services::deploy::nginx;
using namespace std::chrono_literals;

TEST(NginxScript, RefusalsAndRouteFile) {
    nginx::NginxProfile profile{.id = "deploy_a.b:c",
                                .nginx_enabled = true,
                                .server_name = "example.test",
                                .route = "/app/",
                                .remote_path = "/srv/app/"};
    EXPECT_EQ(nginx::route_file_path(profile), "/etc/nginx/conf.d/harbrek-deploy_a_b_c.conf");
    const auto script = nginx::render_setup_command(profile);
    ASSERT_TRUE(script);
    EXPECT_EQ(std::ranges::count(*script, '\n') + 1, 50 + 18 - 1);
    EXPECT_NE(script->find("location = /app {\nreturn 308 /app/;\n}\n\nlocation /app/ {\nalias \"/srv/app/current/\";"),
              std::string::npos);
    EXPECT_NE(script->find("location ~ ^/app/(?:\\.|.*/\\.) {\ndeny all;\n}\n}\n__HARBREK_NGINX_CONFIG__\n"),
              std::string::npos);
    EXPECT_TRUE(script->ends_with("\necho 'Nginx route /app/ now serves /srv/app/current/'"));

    struct Case {
        nginx::NginxProfile profile;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"p", false, "n", "/a/", "/srv"}, "Automatic Nginx setup is not enabled."},
        {{"p", true, std::nullopt, "/a/", "/srv"}, "Nginx server name is missing from the deploy profile."},
        {{"p", true, "n", std::nullopt, "/srv"}, "Nginx public path is missing from the deploy profile."},
        {{"", true, "n", "/a/", "/srv"}, "Deploy profile id cannot be used for Nginx setup."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(nginx::render_setup_command(c.profile).error(), AppError::validation(c.message));
    }
}

process::RunOutput run(std::vector<std::string> argv) {
    auto out = process::run_blocking({.argv = std::move(argv)});
    EXPECT_TRUE(out) << out.error().message;
    return out ? std::move(*out) : process::RunOutput{};
}

// Nginx of the test's own, on a copy of the Debian configuration (with one worker, so that the
// end of a reload can be seen), in a mount and a network namespace of its own (`unshare -mn`): its
// /etc/nginx is the copy, its /run (the pid file) and /var/log/nginx are fresh, its loopback and
// port 80 are its own. The machine's nginx and its files are left as they are (the configuration
// is only copied), and whoever reloads the machine's nginx does not reach this one. The test's
// commands (the route script, curl) run in those namespaces through nsenter. Nginx is stopped by
// pid, with its worker, at the end.
class NginxRoute : public ::testing::Test {
protected:
    void SetUp() override {
        HARBREK_NEEDS(::geteuid() == 0, "root (for nginx in namespaces of its own)");
        HARBREK_NEEDS_PROGRAMS("nginx", "curl", "unshare", "nsenter", "ip");
        // Nginx's workers run as www-data: the served folders must be readable by others.
        fs::permissions(m_temp.path(), fs::perms(0755));
        m_release = m_temp.path() / "site" / "releases" / "rel_1700000000_0000000a";
        fs::create_directories(m_release);
        std::ofstream{m_release / "index.html"} << "<p>deployed</p>\n";
        std::ofstream{m_release / ".env"} << "TOKEN=secret\n";
        fs::create_directory_symlink(m_release, m_temp.path() / "site" / "current");

        m_nginx = std::make_unique<test_support::ChildProcess>(test_support::ChildOptions{
            .argv = {"unshare", "-mn", "sh", "-c",
                     "set -e\n"
                     "cp -a /etc/nginx \"$0\"\n"
                     "sed -i 's/^worker_processes .*/worker_processes 1;/' \"$0/nginx.conf\"\n"
                     "mount --bind \"$0\" /etc/nginx\n"
                     "mount -t tmpfs tmpfs /run\n"
                     "mount -t tmpfs tmpfs /var/log/nginx\n"
                     "ip link set lo up\n"
                     "echo namespaces ready\n"
                     "exec nginx -g 'daemon off;'",
                     (m_temp.path() / "etc-nginx").string()}});
        // Until then nsenter would reach this machine's namespaces, and maybe its nginx.
        const bool ready = m_nginx->wait_stdout_containing("namespaces ready", 10s).has_value();
        for (auto waited = 0ms; ready && waited < 5s; waited += 50ms) {
            if (m_nginx->wait_exit(0ms))
                break;
            if (run(inside({"curl", "-s", "-o", "/dev/null", "http://127.0.0.1/"})).status.success())
                return;
            std::this_thread::sleep_for(50ms);
        }
        std::string said;
        for (const auto& line : m_nginx->stderr_lines())
            said += line + "\n";
        FAIL() << "nginx did not answer on port 80 in its namespaces:\n" << said;
    }

    void TearDown() override {
        if (!m_nginx)
            return;
        m_nginx->send_signal(SIGTERM);
        (void)m_nginx->wait_exit(10s);
    }

    // The command, run in nginx's namespaces.
    std::vector<std::string> inside(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"nsenter", "-t", std::to_string(m_nginx->pid()), "-m", "-n", "--"});
        return argv;
    }

    // A file as nginx's mount namespace shows it.
    fs::path seen_by_nginx(const fs::path& path) const {
        return fs::path("/proc") / std::to_string(m_nginx->pid()) / "root" / path.relative_path();
    }

    // "<status> <redirect URL>" of a GET through nginx with the given Host.
    std::string fetch(const std::string& host, const std::string& path) {
        return run(inside({"curl", "-s", "-o", "/dev/null", "-H", "Host: " + host, "-w", "%{http_code} %{redirect_url}",
                           "http://127.0.0.1" + path}))
            .out;
    }

    std::string body(const std::string& host, const std::string& path) {
        return run(inside({"curl", "-s", "-H", "Host: " + host, "http://127.0.0.1" + path})).out;
    }

    nginx::NginxProfile profile(std::string id) {
        return {.id = std::move(id),
                .nginx_enabled = true,
                .server_name = "deploy.test",
                .route = "/site/",
                .remote_path = (m_temp.path() / "site").string() + "/"};
    }

    // The master's children: its workers.
    std::set<std::string> workers() const {
        const std::string pid = std::to_string(m_nginx->pid());
        std::ifstream children(fs::path("/proc") / pid / "task" / pid / "children");
        return {std::istream_iterator<std::string>(children), {}};
    }

    // A reload starts a new worker while the old one, still on the old configuration, may take
    // connections until it ends.
    void wait_until_replaced(const std::set<std::string>& old) {
        for (auto waited = 0ms; waited < 10s; waited += 50ms) {
            const auto now = workers();
            if (!now.empty() && std::ranges::none_of(old, [&](const std::string& pid) { return now.contains(pid); }))
                return;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "nginx's old workers were still there 10 s after the reload";
    }

    test_support::TempDir m_temp;
    fs::path m_release;
    // Last: stopped before the folders it serves are removed.
    std::unique_ptr<test_support::ChildProcess> m_nginx;
};

TEST_F(NginxRoute, ServesTheLiveReleaseAndHidesDotFiles) {
    const auto route = profile("deploy_test");
    const auto script = nginx::render_setup_command(route);
    ASSERT_TRUE(script);

    const auto before = workers();
    ASSERT_EQ(before.size(), 1u);
    const auto first = run(inside({"/bin/sh", "-c", *script}));
    ASSERT_TRUE(first.status.success()) << first.out << first.err;
    EXPECT_EQ(first.out.substr(first.out.rfind("Nginx route")),
              "Nginx route /site/ now serves " + (m_temp.path() / "site").string() + "/current/\n");

    wait_until_replaced(before);
    EXPECT_EQ(fetch("deploy.test", "/site/"), "200 ");
    EXPECT_EQ(body("deploy.test", "/site/"), "<p>deployed</p>\n");
    const std::string redirect = fetch("deploy.test", "/site");
    EXPECT_TRUE(redirect.starts_with("308 ") && redirect.ends_with("/site/")) << redirect;
    EXPECT_EQ(fetch("deploy.test", "/site/.env"), "403 ");
    EXPECT_NE(fetch("other.test", "/site/"), "200 ");

    const auto second = run(inside({"/bin/sh", "-c", *script}));
    EXPECT_TRUE(second.status.success());
    EXPECT_EQ(second.out, "Harbrek Nginx route is already configured.\n");

    // A second profile may not take over the same server name.
    const auto rival_profile = profile("deploy_rival");
    const auto rival = nginx::render_setup_command(rival_profile);
    ASSERT_TRUE(rival);
    const auto refused = run(inside({"/bin/sh", "-c", *rival}));
    EXPECT_FALSE(refused.status.success());
    EXPECT_NE(refused.err.find("Another Nginx site already owns server_name deploy.test; Harbrek left it unchanged."),
              std::string::npos);
    EXPECT_TRUE(fs::exists(seen_by_nginx(nginx::route_file_path(route))));
    EXPECT_FALSE(fs::exists(seen_by_nginx(nginx::route_file_path(rival_profile))));
}

// Who runs the route script over SSH, always with the PATH Debian gives users other than root
// (no sbin folders, where nginx lives): root as `su` without "-" leaves it, and a deploy user that
// may use sudo without a password.
struct DeployUser {
    std::string name;
    // Empty: root itself.
    std::string sudoer;
};

// ctest lists the case by its name rather than by the bytes of the parameter.
void PrintTo(const DeployUser& user, std::ostream* out) {
    *out << user.name;
}

class NginxRouteAs : public NginxRoute, public ::testing::WithParamInterface<DeployUser> {
protected:
    // The script's argv as the user, in nginx's namespaces.
    std::vector<std::string> as_deploy_user(const std::string& script) {
        const auto& user = GetParam();
        std::vector<std::string> argv;
        if (!user.sudoer.empty()) {
            const passwd* entry = ::getpwnam(user.sudoer.c_str());
            if (entry == nullptr) {
                ADD_FAILURE() << "no user " << user.sudoer;
                return {};
            }
            // The sudoers rule lives in nginx's mount namespace only; so does /dev/null over the
            // syslog socket, so that sudo's log lines stay away from the machine's logger.
            const auto rules = m_temp.path() / "sudoers.d";
            fs::create_directory(rules);
            // sudo ignores rules that others could change.
            fs::permissions(rules, fs::perms(0755));
            std::ofstream{rules / "harbrek-deploy"} << user.sudoer << " ALL=(root) NOPASSWD: ALL\n";
            fs::permissions(rules / "harbrek-deploy", fs::perms(0440));
            const auto mounted = run(inside({"sh", "-c",
                                             "mount --bind \"$0\" /etc/sudoers.d && "
                                             "{ [ ! -S /dev/log ] || mount --bind /dev/null /dev/log; }",
                                             rules.string()}));
            EXPECT_TRUE(mounted.status.success()) << mounted.err;
            argv = {"setpriv", "--reuid=" + std::to_string(entry->pw_uid), "--regid=" + std::to_string(entry->pw_gid),
                    "--clear-groups", "--"};
        }
        argv.insert(argv.end(), {"env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games",
                                 "HOME=/", "/bin/sh", "-c", script});
        return inside(std::move(argv));
    }
};

TEST_P(NginxRouteAs, FindsNginxWithoutTheSbinFoldersOnPath) {
    if (!GetParam().sudoer.empty())
        HARBREK_NEEDS_PROGRAMS("sudo", "setpriv");
    const auto route = profile("deploy_" + GetParam().name);
    const auto script = nginx::render_setup_command(route);
    ASSERT_TRUE(script);
    const auto argv = as_deploy_user(*script);
    ASSERT_FALSE(argv.empty());

    const auto before = workers();
    const auto ran = run(argv);
    ASSERT_TRUE(ran.status.success()) << ran.out << ran.err;
    EXPECT_TRUE(ran.out.ends_with("Nginx route /site/ now serves " + (m_temp.path() / "site").string() + "/current/\n"))
        << ran.out;
    wait_until_replaced(before);
    EXPECT_EQ(body("deploy.test", "/site/"), "<p>deployed</p>\n");
    const auto installed = fs::status(seen_by_nginx(nginx::route_file_path(route)));
    EXPECT_EQ(installed.permissions(), fs::perms(0644));
}

INSTANTIATE_TEST_SUITE_P(DeployUsers, NginxRouteAs,
                         ::testing::Values(DeployUser{"root", ""}, DeployUser{"sudoer", "nobody"}),
                         [](const ::testing::TestParamInfo<DeployUser>& user) { return user.param.name; });

} // namespace
