// A live session's upload runs beside its terminal and its forwards: while the server holds the
// upload back (its "sftp" subsystem waits for a marker file), keystrokes echo and a local forward
// of the same session serves pages; a disconnect answers the upload at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <string>

#include "runtime/reply.h"
#include "services/ssh/service.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

#include "ssh_session_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using services::ssh::model::SftpUploadReport;

class LiveUploadTest : public test_support::SshSessionTest {
protected:
    LiveUploadTest() {
        // The server's side runs as the test user: the gate script, its marker and the target
        // folder must be reachable by that user.
        fs::permissions(m_remote_side.path(), fs::perms::all);
        m_marker = m_remote_side.path() / "open-sftp";
        m_gate = m_remote_side.path() / "sftp-gate.sh";
        std::ofstream(m_gate) << "#!/bin/sh\nwhile [ ! -e '" << m_marker.string()
                              << "' ]; do sleep 0.1; done\nexec /usr/lib/openssh/sftp-server\n";
        fs::permissions(m_gate, fs::perms(0755));
        m_sshd.restart_with_sftp_subsystem(m_gate.string());

        auto host = call("hosts_create", {{"input",
                                           {{"label", "upload host"},
                                            {"address", "127.0.0.1"},
                                            {"port", m_sshd.port()},
                                            {"username", test_support::TestSshd::user},
                                            {"authMethod", "password"}}}});
        EXPECT_TRUE(host.ok) << json::write(host.value);
        m_host_id = host.value["id"];
    }

    runtime::ReplyReceiver<Result<SftpUploadReport>> start_upload(const std::string& session_id,
                                                                 const fs::path& local_dir) {
        auto handle = m_app.state.find<services::ssh::service::SshService>()->handle(session_id);
        EXPECT_TRUE(handle.has_value());
        return handle->sftp_upload({local_dir, (m_remote_side.path() / "site").string(), {}});
    }

    // Types a line the shell echoes back as a computed value, and waits for that value.
    bool echoes(const std::string& id, int round) {
        const auto before = m_events.all().size();
        type(id, "echo live-$((" + std::to_string(round) + "*1000+7))\n");
        return output_contains(id, "live-" + std::to_string(round * 1000 + 7), before);
    }

    test_support::TempDir m_remote_side;
    fs::path m_marker;
    fs::path m_gate;
    std::string m_host_id;
};

// About 20 MiB in a few folders, of bytes that do not repeat in step with any block size.
std::size_t write_tree(const fs::path& root) {
    std::mt19937_64 random(42);
    std::size_t total = 0;
    const std::size_t sizes[] = {8 << 20, 5 << 20, (3 << 20) + 17, 1 << 20, 1 << 20, (2 << 20) - 3, 0, 1};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        std::string bytes(sizes[i], '\0');
        for (auto& byte : bytes)
            byte = static_cast<char>(random());
        test_support::write_file(root / ("part" + std::to_string(i % 3)) / ("file" + std::to_string(i)), bytes);
        total += bytes.size();
    }
    return total;
}

TEST_F(LiveUploadTest, TheTerminalAndAForwardKeepWorkingWhileTheServerHoldsTheUploadBack) {
    test_support::TempDir target_root;
    test_support::write_file(target_root.path() / "page.txt", "a page through the tunnel\n");
    test_support::HttpServer target(target_root.path());
    const auto bind_port = test_support::free_port();
    auto created = call("port_forwards_create", {{"input",
                                                  {{"hostId", m_host_id},
                                                   {"label", "web"},
                                                   {"kind", "local"},
                                                   {"bindPort", bind_port},
                                                   {"targetPort", target.port()},
                                                   {"enabled", true}}}});
    ASSERT_TRUE(created.ok) << json::write(created.value);

    test_support::TempDir local;
    const std::size_t total = write_tree(local.path());
    const auto id = connect({{"hostId", m_host_id}});

    auto upload = start_upload(id, local.path());
    for (int round = 1; round <= 5; ++round)
        EXPECT_TRUE(echoes(id, round)) << "round " << round;
    const auto page = test_support::run_program(
        {"curl", "-s", "--max-time", "10", "http://127.0.0.1:" + std::to_string(bind_port) + "/page.txt"});
    EXPECT_EQ(page.out, "a page through the tunnel\n");
    // Still held: nothing has been written on the server.
    EXPECT_FALSE(fs::exists(m_remote_side.path() / "site"));

    std::ofstream(m_marker) << "go";
    auto answer = upload.wait(120s);
    ASSERT_TRUE(answer.has_value()) << "no answer to the upload";
    ASSERT_TRUE(answer->has_value()) << answer->error().message;
    EXPECT_EQ(**answer, (SftpUploadReport{8, total}));
    for (const auto& entry : fs::recursive_directory_iterator(local.path())) {
        if (!entry.is_regular_file())
            continue;
        const auto copy = m_remote_side.path() / "site" / fs::relative(entry.path(), local.path());
        EXPECT_TRUE(test_support::read_file(entry.path()) == test_support::read_file(copy)) << copy;
    }
    EXPECT_TRUE(echoes(id, 6));
}

TEST_F(LiveUploadTest, ADisconnectAnswersAHeldUploadThatTheChannelWasDropped) {
    test_support::TempDir local;
    test_support::write_file(local.path() / "a.txt", "a");
    const auto id = connect({{"hostId", m_host_id}});
    auto upload = start_upload(id, local.path());
    EXPECT_TRUE(echoes(id, 1));

    ASSERT_TRUE(call("ssh_disconnect", {{"sessionId", id}}).ok);
    auto answer = upload.wait(20s);
    ASSERT_TRUE(answer.has_value()) << "no answer to the upload";
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error().message, "SSH SFTP channel was dropped.");
    EXPECT_EQ(answer->error().code, "CONFLICT");
    // The upload's own connection went with the session: nothing was written after all.
    std::ofstream(m_marker) << "go";
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(m_remote_side.path() / "site"));
}

// "/" names the server's root, not the login folder: the test user may not write there.
TEST_F(LiveUploadTest, AnUploadToTheRootGoesToTheRoot) {
    std::ofstream(m_marker) << "go";
    test_support::TempDir local;
    const std::string name = "harbrek-root-upload-" + std::to_string(::getpid()) + ".txt";
    test_support::write_file(local.path() / name, "x");
    const auto id = connect({{"hostId", m_host_id}});
    auto handle = m_app.state.find<services::ssh::service::SshService>()->handle(id);
    ASSERT_TRUE(handle.has_value());
    auto answer = handle->sftp_upload({local.path(), "/", {}}).wait(60s);
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error().message, "Could not open remote file /" + name + ": Permission denied");
}

} // namespace
