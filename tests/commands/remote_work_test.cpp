// One-shot remote commands and directory uploads on a live session, against a real sshd on
// loopback: output collection under the byte cap and the time limit, exit statuses, the output
// callback, commands running beside the terminal and beside each other, the session a host's
// command runs on, and what an upload writes on the server (and never writes).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <ostream>
#include <regex>
#include <stdexcept>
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

// Creates the marker file that releases a held command when the test leaves, so that a failed
// check does not wait for the held command's whole time limit (the job's future waits for it).
// Declared after the job, it is created before the job is awaited.
struct ReleasedOnExit {
    fs::path path;
    ~ReleasedOnExit() { std::ofstream{path}; }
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

    // Everything the session's terminal has shown since the event index, decoded and joined.
    std::string terminal_output(const std::string& id, std::size_t from) {
        std::string text;
        const auto events = m_events.all();
        for (std::size_t i = from; i < events.size(); ++i) {
            if (events[i].name == "ssh:data" && events[i].payload["sessionId"] == id)
                text += test_support::decoded_output(events[i]);
        }
        return text;
    }

    // Waits until the joined terminal output since the event index matches the pattern; the text
    // of its first group (of the whole match without one).
    std::optional<std::string> wait_terminal_output(const std::string& id, const std::regex& pattern,
                                                    std::size_t from) {
        // Generous: on a loaded machine the server's processes have waited seconds to be run.
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < limit) {
            const auto text = terminal_output(id, from);
            std::smatch match;
            if (std::regex_search(text, match, pattern))
                return match[match.size() > 1 ? 1 : 0].str();
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    // The client port of the session's connection as its own shell reports it.
    std::string shell_client_port(const std::string& id) {
        const auto before = m_events.all().size();
        // The echo of the typed line shows "$2"; only the shell's answer has digits there.
        type(id, "set -- $SSH_CONNECTION; echo \"port<$2>\"\n");
        static const std::regex answer("port<([0-9]+)>");
        auto found = wait_terminal_output(id, answer, before);
        EXPECT_TRUE(found.has_value()) << terminal_output(id, before);
        return found.value_or("");
    }

    static bool wait_for_file(const fs::path& path) {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!fs::exists(path)) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // A folder the server's user can see into, for the marker files that hold commands back.
    fs::path markers() {
        fs::permissions(m_markers.path(), fs::perms::all);
        return m_markers.path();
    }

    fs::path local() const { return m_local.path(); }
    fs::path remote() const { return m_remote_parent.path() / "remote" / "deploy"; }

    test_support::TempDir m_local;
    test_support::TempDir m_remote_parent;
    test_support::TempDir m_markers;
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

TEST_F(RemoteWorkTest, TerminalEchoesEveryKeystrokeWhileAOneShotCommandWaits) {
    const auto id = connect();
    const auto before_cat = m_events.all().size();
    type(id, "cat\n");
    ASSERT_TRUE(output_contains(id, "cat", before_cat));

    const auto started = markers() / "started";
    const auto release = markers() / "x";
    // Held for as long as the typing takes: a loaded machine has taken longer than the default limit.
    auto job = std::async(std::launch::async, [&] {
        return exec(": > '" + started.string() + "'; while [ ! -e '" + release.string() +
                        "' ]; do sleep 0.1; done; echo done",
                    300000);
    });
    const ReleasedOnExit release_on_exit{release};
    ASSERT_TRUE(wait_for_file(started));

    // The terminal echoes each line and cat writes it back, while the command is still held.
    for (int i = 0; i < 50; ++i) {
        const auto before = m_events.all().size();
        const std::string line = "key-" + std::to_string(i);
        type(id, line + "\n");
        const std::regex echoed_twice(line + "\r\n[\\s\\S]*" + line + "\r\n");
        ASSERT_TRUE(wait_terminal_output(id, echoed_twice, before).has_value())
            << line << " shown: " << testing::PrintToString(terminal_output(id, before));
    }
    if (job.wait_for(0s) == std::future_status::ready) {
        const auto early = job.get();
        FAIL() << "the command ended before its release: "
               << (early ? early->stdout_bytes : std::string(early.error().code) + " " + early.error().message);
    }

    write_file(release, "");
    auto result = job.get();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, (ExecResult{"done\n", "", 0u, false}));
}

// The output callback runs on the session's thread: a throw there is logged with its place, that
// command is answered with the entry guard's error, and the session goes on serving.
TEST_F(RemoteWorkTest, AThrowingOutputCallbackIsLoggedAndTheSessionAnswersTheNextCommand) {
    const auto id = connect();
    test_support::LogCapture log;
    auto thrown = exec("printf abc", 20000, 1 << 20,
                       [](std::string_view, std::string_view) { throw std::runtime_error("output callback broke"); });
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error(), AppError::setup("The desktop command failed unexpectedly."));
    ASSERT_EQ(log.count("unexpected exception stopped at its entry point"), 1u);
    const auto line = log.lines().back();
    EXPECT_NE(line.find("place=ssh one-shot command"), std::string::npos) << line;
    EXPECT_NE(line.find("error=output callback broke"), std::string::npos) << line;

    EXPECT_EQ(exec("printf after").value(), (ExecResult{"after", "", 0u, false}));
    const auto before = m_events.all().size();
    type(id, "echo still-here\n");
    EXPECT_TRUE(output_contains(id, "still-here", before));
}

TEST_F(RemoteWorkTest, OneShotCommandsRunTogetherEachWithItsOwnResult) {
    connect();
    // Held until every other command has answered: commands served one after another would
    // never get past it.
    const auto held_started = markers() / "held-started";
    const auto release = markers() / "release";
    auto held = std::async(std::launch::async, [&] {
        return exec(": > '" + held_started.string() + "'; while [ ! -e '" + release.string() +
                        "' ]; do sleep 0.1; done; printf released",
                    60000);
    });
    const ReleasedOnExit release_on_exit{release};
    ASSERT_TRUE(wait_for_file(held_started));

    struct Case {
        std::string command;
        std::uint64_t timeout_ms;
        std::size_t max_bytes;
        std::optional<ExecResult> result;
        std::optional<AppError> error;
    };
    const Case cases[] = {
        {"printf a; exit 1", 20000, 1 << 20, ExecResult{"a", "", 1u, false}, std::nullopt},
        {"head -c 100000 /dev/zero", 20000, 1000, ExecResult{std::string(1000, '\0'), "", 0u, true}, std::nullopt},
        {"sleep 1; printf c", 20000, 1 << 20, ExecResult{"c", "", 0u, false}, std::nullopt},
        {"sleep 5", 300, 1 << 20, std::nullopt, AppError::conflict("Remote probe timed out.")},
    };
    std::vector<std::future<Result<ExecResult>>> running;
    for (const auto& c : cases)
        running.push_back(std::async(std::launch::async, [&] { return exec(c.command, c.timeout_ms, c.max_bytes); }));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].command);
        auto answer = running[i].get();
        if (cases[i].error) {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), *cases[i].error);
            continue;
        }
        ASSERT_TRUE(answer.has_value()) << answer.error().message;
        EXPECT_EQ(*answer, *cases[i].result);
    }

    ASSERT_EQ(held.wait_for(0s), std::future_status::timeout);
    write_file(release, "");
    auto released = held.get();
    ASSERT_TRUE(released.has_value()) << released.error().message;
    EXPECT_EQ(*released, (ExecResult{"released", "", 0u, false}));
}

TEST_F(RemoteWorkTest, OneShotCommandRunsOnTheHostsLatestConnectedSession) {
    const std::string ids[] = {connect(), connect(), connect()};
    std::vector<std::string> ports;
    for (const auto& id : ids)
        ports.push_back(shell_client_port(id));
    ASSERT_NE(ports[0], ports[1]);
    ASSERT_NE(ports[1], ports[2]);
    ASSERT_NE(ports[0], ports[2]);
    // Another host's session connected later changes nothing.
    (void)connect({{"hostId", "host_2"}});

    auto port_of_command = [&] {
        auto result = exec("set -- $SSH_CONNECTION; printf %s \"$2\"");
        EXPECT_TRUE(result.has_value()) << result.error().message;
        return result ? result->stdout_bytes : "";
    };
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(port_of_command(), ports[2]);
    EXPECT_EQ(ssh()->session_for_host("host_1").value().id, ids[2]);

    ASSERT_TRUE(call("ssh_disconnect", {{"sessionId", ids[2]}}).ok);
    EXPECT_EQ(port_of_command(), ports[1]);
    ASSERT_TRUE(call("ssh_disconnect", {{"sessionId", ids[1]}}).ok);
    EXPECT_EQ(port_of_command(), ports[0]);
    EXPECT_EQ(ssh()->session_for_host("host_1").value().id, ids[0]);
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
