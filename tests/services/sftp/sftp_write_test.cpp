// Writing remote files over a real sshd on loopback: contents of awkward sizes arrive byte for byte
// whatever the pieces they are written in, a write the server refuses names the server's status and
// leaves the connection usable, a server that goes away mid-write ends the write with an error, and
// the size of each WRITE request follows what the server says it takes.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <span>
#include <string>
#include <thread>

#include "services/files/sftp_tree.h"
#include "services/sftp/connection.h"
#include "services/sftp/sftp_test_host.h"

namespace {

using namespace std::chrono_literals;
using services::sftp::SftpConnection;
using test_support::SftpHostTest;

std::string random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

std::string file_content(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Writes the bytes in calls of at most `call_bytes` each, then closes the file.
Result<void> write_file(SftpConnection& connection, const std::string& path, std::string_view bytes,
                        std::size_t call_bytes) {
    auto file = connection.open_for_writing(path);
    if (!file)
        return std::unexpected(file.error());
    while (!bytes.empty()) {
        const std::size_t count = std::min(call_bytes, bytes.size());
        if (auto written = file->write(std::span<const char>(bytes.data(), count)); !written)
            return written;
        bytes.remove_prefix(count);
    }
    return file->close();
}

class SftpWriteTest : public SftpHostTest {
protected:
    SftpWriteTest() { std::filesystem::permissions(m_server_log.path(), std::filesystem::perms::all); }

    // Serves "sftp" with OpenSSH's sftp-server logging each request to a file of the test's.
    void serve_logging_requests(const std::string& options = "") {
        m_sshd.restart_with_sftp_subsystem("/usr/lib/openssh/sftp-server -e -l DEBUG1 " + options + " 2>>" +
                                           (m_server_log.path() / "sftp.log").string());
    }

    // The length of every WRITE request the server logged, in order.
    std::vector<std::size_t> logged_write_lengths() const {
        static const std::regex write_line(R"(: write "[^"]*" \(handle \d+\) off \d+ len (\d+))");
        std::vector<std::size_t> lengths;
        const std::string log = file_content((m_server_log.path() / "sftp.log").string());
        for (std::sregex_iterator at(log.begin(), log.end(), write_line), end; at != end; ++at)
            lengths.push_back(std::stoul((*at)[1].str()));
        return lengths;
    }

    test_support::TempDir m_server_log;
};

TEST_F(SftpWriteTest, ContentsArriveByteForByteWhateverTheirSizeAndTheCallsThatCarryThem) {
    constexpr std::size_t piece = 32 * 1024;
    constexpr std::size_t large_piece = 255 * 1024;
    struct Case {
        std::size_t size;
        std::size_t call_bytes;
    };
    const Case cases[] = {
        {0, 1 << 20},
        {1, 1 << 20},
        {piece - 1, 1 << 20},
        {piece + 1, 1 << 20},
        {large_piece + 7, 1 << 20},
        // Several MiB in one call and in calls that split pieces unevenly.
        {5 * 1024 * 1024 + 12345, 64 << 20},
        {5 * 1024 * 1024 + 12345, 100'003},
        {3 * 1024 * 1024 + 1, 131'072},
    };
    ASSERT_TRUE(on_host([&](SftpConnection& connection) -> Result<void> {
        for (std::size_t index = 0; index < std::size(cases); ++index) {
            const auto& [size, call_bytes] = cases[index];
            SCOPED_TRACE("size " + std::to_string(size) + " in calls of " + std::to_string(call_bytes));
            const std::string bytes = random_bytes(size, static_cast<std::uint32_t>(index) + 1);
            const std::string path = remote("file-" + std::to_string(index));
            auto written = write_file(connection, path, bytes, call_bytes);
            EXPECT_TRUE(written) << (written ? "" : written.error().message);
            EXPECT_TRUE(file_content(path) == bytes);
            // The connection goes on answering after every file.
            auto attributes = connection.stat(path);
            EXPECT_TRUE(attributes && attributes->size == size);
        }
        return {};
    }));
}

TEST_F(SftpWriteTest, ARefusedWriteNamesTheServersStatusAndTheConnectionGoesOn) {
    // Every write to /dev/full fails on the server, the first and each one after it.
    const std::string bytes = random_bytes(3 * 1024 * 1024 + 5, 7);
    ASSERT_TRUE(on_host([&](SftpConnection& connection) -> Result<void> {
        auto written = write_file(connection, "/dev/full", bytes, bytes.size());
        EXPECT_FALSE(written);
        if (!written) {
            EXPECT_EQ(written.error(), AppError::setup("SFTP server: Failure"));
        }
        EXPECT_EQ(connection.last_status_text(), "SFTP server: Failure");

        // The file manager's copy says which file, with the same text.
        test_support::TempDir local;
        const auto source = local.path() / "big";
        std::ofstream(source, std::ios::binary) << bytes;
        auto uploaded = services::files::upload_sftp_file(connection, source, "/dev/full");
        EXPECT_FALSE(uploaded);
        if (!uploaded) {
            EXPECT_EQ(uploaded.error(), AppError::setup("Could not write /dev/full: SFTP server: Failure"));
        }

        // Nothing of the refused requests is left over to confuse the next ones.
        auto listed = connection.read_directory(m_remote.path().string());
        EXPECT_TRUE(listed);
        const std::string after = random_bytes(300 * 1024 + 3, 8);
        EXPECT_TRUE(write_file(connection, remote("after"), after, after.size()));
        EXPECT_TRUE(file_content(remote("after")) == after);
        return {};
    }));
}

TEST_F(SftpWriteTest, AServerThatGoesAwayMidWriteEndsTheWriteWithAnError) {
    const std::string bytes = random_bytes(256 * 1024 * 1024, 9);
    ASSERT_TRUE(on_host([&](SftpConnection& connection) -> Result<void> {
        std::jthread killer([&] {
            std::this_thread::sleep_for(150ms);
            for (pid_t pid : m_sshd.connection_pids())
                ::kill(pid, SIGKILL);
        });
        const auto started = std::chrono::steady_clock::now();
        auto written = write_file(connection, remote("cut"), bytes, bytes.size());
        EXPECT_FALSE(written);
        if (!written) {
            EXPECT_FALSE(written.error().message.empty());
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        // Later requests fail rather than wait.
        EXPECT_FALSE(connection.stat("/"));
        return {};
    }));
}

TEST_F(SftpWriteTest, WritesAre32KiBUnlessTheServerSaysItTakesMore) {
    const std::string bytes = random_bytes(1024 * 1024 + 100, 10);
    const auto write_once = [&] {
        ASSERT_TRUE(on_host([&](SftpConnection& connection) -> Result<void> {
            return write_file(connection, remote("pieces"), bytes, bytes.size());
        }));
        EXPECT_TRUE(file_content(remote("pieces")) == bytes);
    };

    // OpenSSH's server says it takes 255 KiB in one WRITE.
    serve_logging_requests();
    write_once();
    auto lengths = logged_write_lengths();
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), 255u * 1024);

    // Asked nothing, a server gets 32 KiB pieces, which every server takes.
    serve_logging_requests("-P limits");
    const std::size_t before = logged_write_lengths().size();
    write_once();
    lengths = logged_write_lengths();
    ASSERT_GT(lengths.size(), before);
    for (std::size_t index = before; index < lengths.size(); ++index)
        EXPECT_LE(lengths[index], 32u * 1024);
}

} // namespace
