// The Nginx route script: its refusals and file name, and the script run by /bin/sh as root
// against the machine's Nginx, with curl as the client.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process/child.h"
#include "process/run.h"
#include "services/deploy/nginx.h"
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

// "<status> <redirect URL>" of a GET through loopback Nginx with the given Host.
std::string fetch(const std::string& host, const std::string& path) {
    return run({"curl", "-s", "-o", "/dev/null", "-H", "Host: " + host, "-w", "%{http_code} %{redirect_url}",
                "http://127.0.0.1" + path})
        .out;
}

std::string body(const std::string& host, const std::string& path) {
    return run({"curl", "-s", "-H", "Host: " + host, "http://127.0.0.1" + path}).out;
}

// Nginx with the Debian configuration: the running one, or one started here in the foreground
// and stopped by its process group at the end. Route files written by the tests are removed.
class NginxRoute : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0 || !run({"sh", "-c", "command -v nginx && command -v curl"}).status.success())
            return;
        s_available = true;
        if (run({"sh", "-c", "kill -0 \"$(cat /run/nginx.pid)\""}).status.success())
            return;
        auto child = process::Child::spawn({.argv = {"nginx", "-g", "daemon off;"}, .reader_name = "test-nginx"});
        ASSERT_TRUE(child) << child.error().message;
        s_started = std::make_unique<process::Child>(std::move(*child));
        for (auto waited = 0ms; waited < 5s; waited += 50ms) {
            if (run({"curl", "-s", "-o", "/dev/null", "http://127.0.0.1/"}).status.success())
                return;
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "nginx did not answer on port 80";
    }

    static void TearDownTestSuite() {
        if (!s_started)
            return;
        (void)s_started->stop();
        s_started->wait_exit(10s);
        s_started.reset();
    }

    void SetUp() override {
        if (!s_available)
            GTEST_SKIP() << "needs root, nginx and curl";
        // Nginx's workers run as www-data: the served folders must be readable by others.
        fs::permissions(m_temp.path(), fs::perms(0755));
        m_release = m_temp.path() / "site" / "releases" / "rel_1700000000_0000000a";
        fs::create_directories(m_release);
        std::ofstream{m_release / "index.html"} << "<p>deployed</p>\n";
        std::ofstream{m_release / ".env"} << "TOKEN=secret\n";
        fs::create_directory_symlink(m_release, m_temp.path() / "site" / "current");
    }

    void TearDown() override {
        if (!s_available)
            return;
        bool removed = false;
        for (const auto& file : m_route_files) {
            removed = fs::remove(file) || removed;
            fs::remove(file + ".harbrek-backup");
        }
        if (removed)
            run({"nginx", "-s", "reload"});
    }

    nginx::NginxProfile profile(std::string id) {
        nginx::NginxProfile out{.id = std::move(id),
                                .nginx_enabled = true,
                                .server_name = "deploy.test",
                                .route = "/site/",
                                .remote_path = (m_temp.path() / "site").string() + "/"};
        m_route_files.push_back(nginx::route_file_path(out));
        return out;
    }

    // Reload is asynchronous: old workers may answer for a moment.
    std::string fetch_when(const std::string& path, const std::string& status_prefix) {
        std::string got;
        for (auto waited = 0ms; waited < 5s; waited += 50ms) {
            got = fetch("deploy.test", path);
            if (got.starts_with(status_prefix))
                break;
            std::this_thread::sleep_for(50ms);
        }
        return got;
    }

    static inline bool s_available = false;
    static inline std::unique_ptr<process::Child> s_started;
    test_support::TempDir m_temp;
    fs::path m_release;
    std::vector<std::string> m_route_files;
};

TEST_F(NginxRoute, ServesTheLiveReleaseAndHidesDotFiles) {
    const auto route = profile("deploy_test-" + std::to_string(::getpid()));
    const auto script = nginx::render_setup_command(route);
    ASSERT_TRUE(script);

    const auto first = run({"/bin/sh", "-c", *script});
    ASSERT_TRUE(first.status.success()) << first.out << first.err;
    EXPECT_EQ(first.out.substr(first.out.rfind("Nginx route")),
              "Nginx route /site/ now serves " + (m_temp.path() / "site").string() + "/current/\n");

    EXPECT_EQ(fetch_when("/site/", "200 "), "200 ");
    EXPECT_EQ(body("deploy.test", "/site/"), "<p>deployed</p>\n");
    const std::string redirect = fetch("deploy.test", "/site");
    EXPECT_TRUE(redirect.starts_with("308 ") && redirect.ends_with("/site/")) << redirect;
    EXPECT_EQ(fetch("deploy.test", "/site/.env"), "403 ");
    EXPECT_NE(fetch("other.test", "/site/"), "200 ");

    const auto second = run({"/bin/sh", "-c", *script});
    EXPECT_TRUE(second.status.success());
    EXPECT_EQ(second.out, "Harbrek Nginx route is already configured.\n");

    // A second profile may not take over the same server name.
    const auto rival = nginx::render_setup_command(profile("deploy_rival-" + std::to_string(::getpid())));
    ASSERT_TRUE(rival);
    const auto refused = run({"/bin/sh", "-c", *rival});
    EXPECT_FALSE(refused.status.success());
    EXPECT_NE(refused.err.find("Another Nginx site already owns server_name deploy.test; Harbrek left it unchanged."),
              std::string::npos);
    EXPECT_FALSE(fs::exists(m_route_files.back()));
}

} // namespace
