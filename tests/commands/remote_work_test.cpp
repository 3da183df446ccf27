// One-shot remote commands and directory uploads on a live session, against a real sshd on
// loopback: output collection under the byte cap and the time limit, exit statuses, the output
// callback, and what an upload writes on the server (and never writes).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/runtime.h"
#include "services/ssh/service.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include "ssh_session_fixture.h"

namespace services::ssh::model {

// Readable failure messages for the records compared below.
void PrintTo(const ExecResult& result, std::ostream* out) {
    *out << "{stdout " << testing::PrintToString(result.stdout_bytes) << ", stderr "
         << testing::PrintToString(result.stderr_bytes) << ", exit "
         << (result.exit_status ? std::to_string(*result.exit_status) : "none") << ", truncated " << result.truncated
         << "}";
}

void PrintTo(const SftpUploadReport& report, std::ostream* out) {
    *out << "{files " << report.files << ", bytes " << report.bytes << "}";
}

} // namespace services::ssh::model

namespace {

using test_support::write_file;
using test_support::read_file;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using services::ssh::model::ExecResult;
using services::ssh::model::SftpUploadReport;
using services::ssh::model::SftpUploadRequest;

const std::string replacement = "\xEF\xBF\xBD";

// Every call of an output callback, in order.
struct OutputLog {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> calls;

    services::ssh::model::OutputCallback callback() {
        return [this](std::string_view stream, std::string_view text) {
            std::lock_guard lock(mutex);
            calls.emplace_back(std::string(stream), std::string(text));
        };
    }
    std::string joined(std::string_view stream) {
        std::lock_guard lock(mutex);
        std::string text;
        for (const auto& [name, chunk] : calls) {
            if (name == stream)
                text += chunk;
        }
        return text;
    }
};

class RemoteWorkTest : public test_support::SshSessionTest {
protected:
    RemoteWorkTest() {
        // The server writes as the test user: the remote side is a folder that user may write in.
        fs::permissions(m_remote_parent.path(), fs::perms::all);
    }

    std::shared_ptr<services::ssh::service::SshService> ssh() {
        return m_app.state.find<services::ssh::service::SshService>();
    }

    Result<ExecResult> exec(std::string command, std::uint64_t timeout_ms = 20000, std::size_t max_bytes = 1 << 20,
                            services::ssh::model::OutputCallback on_output = {}) {
        return runtime::block_on(
            ssh()->exec_on_host("host_1", std::move(command), timeout_ms, max_bytes, std::move(on_output)));
    }

    Result<SftpUploadReport> upload(const std::string& session_id, SftpUploadRequest request) {
        auto handle = ssh()->handle(session_id);
        EXPECT_TRUE(handle.has_value());
        if (!handle)
            return std::unexpected(handle.error());
        auto answer = handle->sftp_upload(std::move(request)).wait(60s);
        EXPECT_TRUE(answer.has_value()) << "no answer to the upload";
        if (!answer)
            return std::unexpected(AppError::conflict("no answer"));
        return std::move(*answer);
    }

    fs::path local() const { return m_local.path(); }
    fs::path remote() const { return m_remote_parent.path() / "remote" / "deploy"; }

    test_support::TempDir m_local;
    test_support::TempDir m_remote_parent;
};

TEST_F(RemoteWorkTest, OneShotCommandGivesBothStreamsAndTheExitStatus) {
    connect();
    auto result = exec("printf abc; printf err >&2; exit 3");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, (ExecResult{"abc", "err", 3u, false}));

    // Silent success; a command killed by a signal has no exit status at all.
    EXPECT_EQ(exec("true").value(), (ExecResult{"", "", 0u, false}));
    auto killed = exec("printf before; kill -9 $$");
    ASSERT_TRUE(killed.has_value()) << killed.error().message;
    EXPECT_EQ(*killed, (ExecResult{"before", "", std::nullopt, false}));
}

TEST_F(RemoteWorkTest, OutputOverTheCapIsDroppedWhileCollectionGoesOnToTheEnd) {
    connect();
    struct Case {
        std::string command;
        std::size_t max_bytes;
        std::size_t stdout_size;
        std::string stderr_bytes;
        bool truncated;
    };
    const Case cases[] = {
        {"head -c 100000 /dev/zero", 1000, 1000, "", true},
        // Far more than the channel's window: the window keeps being reopened while bytes are dropped.
        {"head -c 5000000 /dev/zero", 1000, 1000, "", true},
        // Error output after standard output overflowed is still collected.
        {"head -c 5000 /dev/zero; printf late >&2", 1000, 1000, "late", true},
        {"printf 12345", 5, 5, "", false},
        {"printf 123456", 5, 5, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto result = exec(c.command, 20000, c.max_bytes);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->stdout_bytes.size(), c.stdout_size);
        EXPECT_EQ(result->stderr_bytes, c.stderr_bytes);
        EXPECT_EQ(result->truncated, c.truncated);
        EXPECT_EQ(result->exit_status, 0u);
    }
    EXPECT_EQ(exec("printf 123456", 20000, 5)->stdout_bytes, "12345");

    auto capped_errors = exec("head -c 5000 /dev/zero | tr '\\0' e >&2; printf done; exit 4", 20000, 1000);
    ASSERT_TRUE(capped_errors.has_value()) << capped_errors.error().message;
    EXPECT_EQ(*capped_errors, (ExecResult{"done", std::string(1000, 'e'), 4u, true}));
}

TEST_F(RemoteWorkTest, ZeroByteCapKeepsNothingAndNeverCallsBack) {
    connect();
    OutputLog output;
    auto result = exec("printf abc; printf err >&2", 20000, 0, output.callback());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, (ExecResult{"", "", 0u, true}));
    EXPECT_TRUE(output.calls.empty());

    EXPECT_EQ(exec("true", 20000, 0).value(), (ExecResult{"", "", 0u, false}));
}

TEST_F(RemoteWorkTest, OutputCallbackGetsDecodedChunksNeverEmptyStdoutRestFirst) {
    connect();
    OutputLog output;
    // Error output first, yet at the end the pending standard output is handed on first.
    auto result = exec("printf err >&2; printf abc", 20000, 1 << 20, output.callback());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, (ExecResult{"abc", "err", 0u, false}));
    using Calls = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(output.calls, (Calls{{"stdout", "abc"}, {"stderr", "err"}}));

    // Large output is handed on in chunks as it arrives, none of them empty: a chunk is passed on
    // once it holds more than 2047 bytes, so it is never larger than that plus one channel packet
    // (libssh asks for packets of at most 32 KiB).
    OutputLog large;
    auto big = exec("head -c 300000 /dev/zero | tr '\\0' e >&2", 20000, 1 << 20, large.callback());
    ASSERT_TRUE(big.has_value()) << big.error().message;
    EXPECT_EQ(large.joined("stderr"), std::string(300000, 'e'));
    EXPECT_GT(large.calls.size(), 1u);
    for (const auto& [stream, text] : large.calls) {
        EXPECT_FALSE(text.empty()) << stream;
        EXPECT_LE(text.size(), 2047u + 32768u);
    }

    // One write of 2048 bytes is handed on at once, cutting a two-byte character in half: each
    // half is replaced in the text while the result keeps the exact bytes.
    OutputLog split;
    auto cut = exec("printf \"%s\\303\" \"$(head -c 2047 /dev/zero | tr '\\0' a)\"; sleep 0.3; printf '\\251'", 20000,
                    1 << 20, split.callback());
    ASSERT_TRUE(cut.has_value()) << cut.error().message;
    EXPECT_EQ(cut->stdout_bytes, std::string(2047, 'a') + "\xC3\xA9");
    EXPECT_EQ(split.joined("stdout"), std::string(2047, 'a') + replacement + replacement);
}

TEST_F(RemoteWorkTest, TimeLimitEndsTheCommandAndTheTerminalCatchesUp) {
    test_support::LogCapture log;
    const auto id = connect();

    const auto started = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, [&] { return exec("sleep 5", 300); });
    std::this_thread::sleep_for(100ms);
    const auto typed_at = m_events.all().size();
    type(id, "echo typed-$((40+2))\n");
    auto result = pending.get();
    const auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), AppError::conflict("Remote probe timed out."));
    EXPECT_LT(elapsed, 3s);
    EXPECT_EQ(log.count("oneshot exec timed out"), 1u);
    EXPECT_TRUE(output_contains(id, "typed-42", typed_at));

    // 0 counts as 1 ms, not as "no limit".
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(exec("sleep 3", 0).error(), AppError::conflict("Remote probe timed out."));
    EXPECT_LT(std::chrono::steady_clock::now() - again, 2s);

    // The session goes on serving.
    EXPECT_EQ(exec("printf still-here").value().stdout_bytes, "still-here");
}

TEST_F(RemoteWorkTest, OneShotCommandNeedsAConnectedSessionOfTheHost) {
    EXPECT_EQ(exec("true").error(), AppError::not_found("Active SSH session for host"));
    EXPECT_EQ(AppError::not_found("Active SSH session for host").message, "Active SSH session for host was not found.");
}

TEST_F(RemoteWorkTest, UploadCopiesTheTreeLeavingOutExcludedEntriesAndLinks) {
    const auto id = connect();
    std::string payload(100 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>((i * 131 + 7) % 256);
    write_file(local() / "a" / "b.txt", payload);
    write_file(local() / "node_modules" / "x.js", "module");
    write_file(local() / "web" / "node_modules" / "y.js", "module");
    fs::create_directories(local() / "empty");
    fs::create_directory_symlink(local() / "a", local() / "link");
    fs::create_symlink(local() / "a" / "b.txt", local() / "file-link");
    // A name that is not UTF-8 arrives with the bad byte replaced.
    write_file(local() / "bad\xFFname", "x");

    auto report = upload(id, {local(), remote().string() + "/", {"node_modules"}});
    ASSERT_TRUE(report.has_value()) << report.error().message;
    EXPECT_EQ(*report, (SftpUploadReport{2, payload.size() + 1}));

    EXPECT_EQ(read_file(remote() / "a" / "b.txt"), payload);
    EXPECT_TRUE(fs::is_directory(remote() / "empty"));
    EXPECT_TRUE(fs::is_directory(remote() / "web"));
    EXPECT_FALSE(fs::exists(remote() / "node_modules"));
    EXPECT_FALSE(fs::exists(remote() / "web" / "node_modules"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(remote() / "link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(remote() / "file-link")));
    EXPECT_EQ(read_file(remote() / ("bad" + replacement + "name")), "x");

    // The session's connection is back in its own mode: commands and the terminal still work.
    EXPECT_EQ(exec("printf after").value().stdout_bytes, "after");
    const auto before = m_events.all().size();
    type(id, "echo upload-$((6*7))\n");
    EXPECT_TRUE(output_contains(id, "upload-42", before));
}

TEST_F(RemoteWorkTest, UploadAgainOverwritesAndReportsTheSameCounts) {
    const auto id = connect();
    write_file(local() / "config.txt", "a rather long first version");
    write_file(local() / "deep" / "er" / "x.txt", "x");
    const SftpUploadRequest request{local(), remote().string(), {}};
    auto first = upload(id, request);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(*first, (SftpUploadReport{2, 28}));

    write_file(local() / "config.txt", "short");
    auto second = upload(id, request);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(*second, (SftpUploadReport{2, 6}));
    EXPECT_EQ(read_file(remote() / "config.txt"), "short");
    EXPECT_EQ(read_file(remote() / "deep" / "er" / "x.txt"), "x");
}

TEST_F(RemoteWorkTest, UploadNeverWritesOutsideTheTarget) {
    const auto id = connect();
    // On this system a backslash is an ordinary character of a name.
    write_file(local() / "..\\..\\x", "inside");
    auto report = upload(id, {local(), remote().string(), {}});
    ASSERT_TRUE(report.has_value()) << report.error().message;
    EXPECT_EQ(*report, (SftpUploadReport{1, 6}));
    EXPECT_EQ(read_file(remote() / "..\\..\\x"), "inside");
    EXPECT_FALSE(fs::exists(m_remote_parent.path() / "x"));
    EXPECT_FALSE(fs::exists(m_remote_parent.path() / "remote" / "x"));
}

TEST_F(RemoteWorkTest, UploadRefusesASourceThatIsNotADirectory) {
    const auto id = connect();
    const auto missing = local() / "missing";
    EXPECT_EQ(upload(id, {missing, remote().string(), {}}).error(),
              AppError::validation("Local source directory does not exist: " + missing.string()));
    write_file(local() / "plain.txt", "x");
    EXPECT_EQ(upload(id, {local() / "plain.txt", remote().string(), {}}).error(),
              AppError::validation("Local source path is not a directory: " + (local() / "plain.txt").string()));
    EXPECT_FALSE(fs::exists(remote()));
}

} // namespace
