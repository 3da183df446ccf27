// The local terminal commands dispatched in-process through the command table, with real shells:
// the answers and "local:*" events as the page receives them, the input rule, input for a program
// that does not read, and the exit step.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/command_table.h"
#include "app/lifecycle.h"
#include "commands/local_pty.h"
#include "commands/terminal_input.h"
#include "services/keys/ssh_wire.h"
#include "services/local_pty/local_pty_service.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Every event as its compact JSON line; the output of "local:data" decoded per terminal.
class RecordingSink final : public events::Sink {
public:
    // Reader threads deliver here while the test thread reads, so everything stored is guarded by
    // m_mutex. Parsing comes before the lock, and value() expects each event to be well-formed
    // JSON.
    void deliver(std::string_view event, std::string text) override {
        const auto payload = json::parse(text).value();
        std::lock_guard lock(m_mutex);
        if (event == "local:data") {
            auto bytes = services::keys::base64_decode(payload["data"].get<std::string>());
            EXPECT_TRUE(bytes.has_value());
            // Chunks are joined into one string because a shell's output can be cut anywhere; a
            // search then also finds text split between two events.
            if (bytes)
                m_output.append(bytes->begin(), bytes->end());
        } else {
            // The event name, a space and the untouched JSON text, so tests that compare whole
            // lines also pin the order of keys.
            m_lines.push_back(std::string(event) + " " + text);
        }
        m_changed.notify_all();
    }

    // Returns a copy taken under the lock, which the caller can iterate while reader threads go on
    // adding lines.
    std::vector<std::string> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::string output() {
        std::lock_guard lock(m_mutex);
        return m_output;
    }
    // Waits until the output shows the text `count` times.
    bool wait_output(const std::string& text, std::size_t count = 1) {
        // The count covers everything since the sink was made, not since this call, so a second
        // occurrence is awaited with 2. Text that is already there returns at once, and ten
        // seconds without it returns false.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return occurrences(m_output, text) >= count; });
    }
    // Resumes one character after each hit, so overlapping matches count: "aa" occurs twice in
    // "aaa". The caller must hold the lock when passing m_output.
    static std::size_t occurrences(const std::string& haystack, const std::string& text) {
        std::size_t found = 0;
        for (auto at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + 1))
            ++found;
        return found;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::string m_output;
};

// Runs real shells with HOME in a temporary folder and SHELL fixed to /bin/sh, so results don't
// depend on the user's own setup. Both variables belong to the whole process and are put back
// after each test.
class LocalPtyCommandsTest : public ::testing::Test {
protected:
    LocalPtyCommandsTest() {
        // Both values must be saved before the setenv calls below replace them.
        remember("HOME");
        remember("SHELL");
        ::setenv("HOME", m_home.path().c_str(), 1);
        ::setenv("SHELL", "/bin/sh", 1);
        // The name appears in terminal output only when a listing of this folder has run; the echo
        // of the typed "ls" can't produce it.
        std::ofstream(m_home.path() / "listed-by-ls.marker") << "";
        m_app.events = events::Emitter(m_sink);
        m_app.state.add(std::make_shared<services::local_pty::LocalPtyService>());
    }

    // Runs before the members are destroyed. A variable that was unset is unset again rather than
    // left as an empty string.
    ~LocalPtyCommandsTest() override {
        for (const auto& [name, value] : m_saved_variables)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

    // The value is copied because a later setenv may invalidate the pointer that getenv returned;
    // nullopt records that the variable was not set.
    void remember(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        m_saved_variables.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    // The reply callback writes to a local through a reference, which holds only while the command
    // answers inside dispatch. Without an answer the test fails and goes on with a default Reply.
    commands::Reply call(std::string name, const std::string& args) {
        std::optional<commands::Reply> answer;
        app::Invoke invoke{std::move(name), json::parse(args).value(),
                           [&answer](commands::Reply reply) { answer = std::move(reply); }};
        EXPECT_TRUE(app::dispatch(m_app, std::move(invoke)));
        EXPECT_TRUE(answer.has_value()) << "a main-thread command answers before dispatch returns";
        return answer.value_or(commands::Reply{});
    }

    // Compares the outcome with `ok` and returns the value as JSON text, for answers and refusals
    // alike.
    std::string answer_text(std::string name, const std::string& args, bool ok) {
        auto reply = call(std::move(name), args);
        EXPECT_EQ(reply.ok, ok) << json::write(reply.value);
        return json::write(reply.value);
    }

    // Zero columns and rows ask for the default size of 80 by 24. A failed open is reported but
    // doesn't stop the test, which then goes on with an empty id.
    std::string open_terminal(const std::string& request = R"({"cols":0,"rows":0})") {
        auto reply = call("local_pty_open", R"({"request":)" + request + "}");
        EXPECT_TRUE(reply.ok) << json::write(reply.value);
        return reply.value.value("id", std::string());
    }

    // Building the arguments as a record escapes control characters such as "\r". The "null"
    // answer means the input was accepted, not that the shell has acted on it, so callers wait on
    // the output.
    void write(const std::string& id, const std::string& data) {
        json::Record args{{"sessionId", id}, {"data", data}};
        EXPECT_EQ(answer_text("local_pty_write", json::write(args), true), "null");
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved_variables;
    test_support::TempDir m_home;
    // Outlives the service, whose reader threads emit into it.
    std::shared_ptr<RecordingSink> m_sink = std::make_shared<RecordingSink>();
    // Declared last and so destroyed first, before the fixture lets go of the sink and the home
    // folder.
    commands::AppHandle m_app;
};

TEST_F(LocalPtyCommandsTest, OpenAnswersTheClampedTerminalAfterAnnouncingStartingThenRunning) {
    auto reply = call("local_pty_open", R"({"request":{"cols":10,"rows":1000,"color":"ignored"}})");
    ASSERT_TRUE(reply.ok) << json::write(reply.value);
    const std::string id = reply.value["id"].get<std::string>();
    // 10 columns are raised to 20 and 1000 rows lowered to 200, and the unknown "color" key is
    // ignored. The shell comes from SHELL, since the request names none.
    EXPECT_EQ(json::write(reply.value),
              R"({"id":")" + id + R"(","title":"Local","shell":"/bin/sh","status":"running","cols":20,"rows":200})");
    // Read without waiting: both events must have been delivered by the time open answers, and no
    // other line with them.
    EXPECT_EQ(m_sink->lines(), (std::vector<std::string>{
                                   R"(local:status {"sessionId":")" + id + R"(","status":"starting"})",
                                   R"(local:status {"sessionId":")" + id + R"(","status":"running"})",
                               }));
    EXPECT_EQ(answer_text("local_pty_list", "{}", true), "[" + json::write(reply.value) + "]");

    // A shell named in the request wins over SHELL. Zero selects the defaults, unlike 10 columns
    // above, which are raised to the minimum.
    auto explicit_shell = call("local_pty_open", R"({"request":{"cols":0,"rows":0,"shell":"/bin/bash"}})");
    EXPECT_EQ(explicit_shell.value["shell"], "/bin/bash");
    EXPECT_EQ(explicit_shell.value["cols"], 80);
    EXPECT_EQ(explicit_shell.value["rows"], 24);
}

// A size that doesn't fit 16 bits is refused here, as 70000 is, while 1000 rows fit and are merely
// clamped.
TEST_F(LocalPtyCommandsTest, TheBridgeRefusesAMalformedRequestWithoutOpeningAnything) {
    struct Case {
        std::string args;
        std::string refusal;
    } cases[] = {
        {R"({"request":{"cols":80}})", "invalid args `request` for command `local_pty_open`: missing field `rows`"},
        {R"({})",
         "invalid args `request` for command `local_pty_open`: command local_pty_open missing required key request"},
        {R"({"request":{"cols":70000,"rows":24}})",
         "invalid args `request` for command `local_pty_open`: invalid value: integer `70000`, expected u16"},
        {R"({"request":{"cols":80,"rows":24,"shell":5}})",
         "invalid args `request` for command `local_pty_open`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // These refusals are plain JSON strings, not the code and message records that the
        // terminal commands give for an unknown id.
        EXPECT_EQ(answer_text("local_pty_open", c.args, false), json::write(json::Record(c.refusal)));
    }
    // No terminal is listed and not even a "starting" event was sent, so the refusal came before
    // anything was opened.
    EXPECT_EQ(answer_text("local_pty_list", "{}", true), "[]");
    EXPECT_TRUE(m_sink->lines().empty());
}

// After the prefix, decoding is lenient: missing padding is accepted and characters outside the
// alphabet are skipped. In "b H\r\nM=" the space and line break drop out, leaving "bHM=", which
// gives "ls". The prefix counts only at the very start.
TEST(TerminalInputTest, OnlyTheBase64PrefixIsDecodedAndEverythingElseIsSentAsTyped) {
    struct Case {
        std::string data;
        std::string bytes;
    } cases[] = {
        {"ls", "ls"},
        {"date", "date"}, // valid Base64 on its own, still four letters
        {"exit", "exit"},
        {"bHM=", "bHM="},
        {"base64:bHM=", "ls"},
        {"base64:bHM", "ls"},
        {"base64:b H\r\nM=", "ls"},
        {"base64:b*H\xc3\xa9M", "ls"},
        {"base64:ZWNobyBoaQ0=", "echo hi\r"},
        {"base64:", ""},
        {"base64", "base64"},
        {"", ""},
        {"echo base64:bHM=", "echo base64:bHM="},
        {"\x1b[A", "\x1b[A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(commands::decode_terminal_input(c.data), c.bytes);
    }
}

TEST_F(LocalPtyCommandsTest, WriteRunsPlainAndBase64PrefixedInputAndSendsWordsAsTyped) {
    const std::string id = open_terminal();
    write(id, "ls");
    write(id, "\r");
    ASSERT_TRUE(m_sink->wait_output("listed-by-ls.marker", 1)) << m_sink->output();
    // The same command and Enter again in prefixed form; the wait asks for two listings because
    // the first is still in the output.
    write(id, "base64:bHM=");
    write(id, "base64:DQ==");
    ASSERT_TRUE(m_sink->wait_output("listed-by-ls.marker", 2)) << m_sink->output();

    // Three writes make up one command line, "echo XdateY-$((6*7))". The terminal's echo shows the
    // arithmetic unevaluated, so "42" can only come from the shell having run it.
    write(id, "echo X");
    write(id, "date");
    write(id, "Y-$((6*7))\r");
    EXPECT_TRUE(m_sink->wait_output("XdateY-42")) << m_sink->output();
    // Empty input is accepted too; write() checks that it answers null.
    write(id, "");
}

TEST_F(LocalPtyCommandsTest, ResizeClampsAndUnknownTerminalsAreNotFound) {
    const std::string id = open_terminal(R"({"cols":100,"rows":30})");
    EXPECT_EQ(answer_text("local_pty_resize", R"({"sessionId":")" + id + R"(","cols":1000,"rows":1000})", true),
              "null");
    // stty prints rows before columns, so the clamped size of 500 columns by 200 rows reads
    // 200x500. The echoed command has "$(" after "SIZE-" and can't match by itself.
    write(id, "echo SIZE-$(stty size | tr ' ' x)\r");
    EXPECT_TRUE(m_sink->wait_output("SIZE-200x500")) << m_sink->output();
    // Zero goes back to 80 by 24, not to the size before or the one the terminal was opened with.
    EXPECT_EQ(answer_text("local_pty_resize", R"({"sessionId":")" + id + R"(","cols":0,"rows":0})", true), "null");
    auto listed = json::parse(answer_text("local_pty_list", "{}", true)).value();
    EXPECT_EQ(listed[0]["cols"], 80);
    EXPECT_EQ(listed[0]["rows"], 24);

    const std::string not_found = R"({"code":"NOT_FOUND","message":"Local terminal was not found."})";
    EXPECT_EQ(answer_text("local_pty_resize", R"({"sessionId":"gone","cols":80,"rows":24})", false), not_found);
    EXPECT_EQ(answer_text("local_pty_write", R"({"sessionId":"gone","data":"ls"})", false), not_found);
    EXPECT_EQ(answer_text("local_pty_close", R"({"sessionId":"gone"})", false), not_found);
    // The id is unknown here as well, yet the missing key is what gets reported: arguments are
    // checked before the terminal is looked up.
    EXPECT_EQ(
        answer_text("local_pty_resize", R"({"sessionId":"gone","cols":80})", false),
        R"("invalid args `rows` for command `local_pty_resize`: command local_pty_resize missing required key rows")");
}

TEST_F(LocalPtyCommandsTest, CloseAnswersNullOnceThenNotFoundAndEmitsOnlyRemoved) {
    const std::string id = open_terminal();
    // Leaves out the "starting" and "running" lines, so only what closing emits is compared below.
    const auto before = m_sink->lines().size();
    const std::string args = R"({"sessionId":")" + id + R"("})";
    EXPECT_EQ(answer_text("local_pty_close", args, true), "null");
    EXPECT_EQ(answer_text("local_pty_close", args, false),
              R"({"code":"NOT_FOUND","message":"Local terminal was not found."})");
    EXPECT_EQ(answer_text("local_pty_list", "{}", true), "[]");

    const std::string removed = R"(local:removed {"sessionId":")" + id + R"("})";
    const std::string exited = R"(local:status {"sessionId":")" + id + R"(","status":"exited"})";
    // The two events may come after close has answered, so they are polled for. Running out of
    // time just falls through to the comparison, which then fails and shows what did arrive.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         m_sink->lines().size() < before + 2 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    auto lines = m_sink->lines();
    std::vector<std::string> after(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
    // The order of "removed" and "exited" isn't fixed, so the lines are sorted; the expected list
    // is already in sorted order.
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (std::vector<std::string>{removed, exited}));
}

TEST_F(LocalPtyCommandsTest, APasteIntoARawProgramThatDoesNotReadHoldsNoCommandBack) {
    // A program that keeps its terminal raw and never reads it.
    const auto program = m_home.path() / "raw-and-deaf";
    // Raw mode without echo means that the terminal neither edits nor repeats input. The script
    // prints its own process id, and exec keeps that id for the sleep that replaces it.
    std::ofstream(program) << "#!/bin/sh\nstty raw -echo\necho RAW-$$-READY\nexec sleep 1000\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::string id = open_terminal(R"({"cols":0,"rows":0,"shell":")" + program.string() + R"("})");
    // "-READY" follows the process id, so once it shows, all the digits are in the output.
    ASSERT_TRUE(m_sink->wait_output("-READY")) << m_sink->output();
    const std::string output = m_sink->output();
    const auto marker = output.find("RAW-");
    ASSERT_NE(marker, std::string::npos);
    // Skips the four characters of "RAW-"; stoi stops at the next dash, so "RAW-1234-READY" gives
    // 1234.
    const pid_t pid = std::stoi(output.substr(marker + 4));

    // One limit covers the paste and the command after it: a write that waited for the program to
    // read would hold up both.
    const auto started = std::chrono::steady_clock::now();
    write(id, std::string(1'000'000, 'p'));
    EXPECT_EQ(answer_text("health_check", "{}", true), R"("Desktop bridge is ready.")");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // The first paste is still unread when these 10 MiB arrive, and the write is refused at once
    // instead of waiting for room.
    json::Record flood{{"sessionId", id}, {"data", std::string(10 * 1024 * 1024, 'q')}};
    EXPECT_EQ(answer_text("local_pty_write", json::write(flood), false),
              R"({"code":"CONFLICT","message":"Terminal input is backed up; try again."})");

    // Closing must not wait for the pending input to drain, which would never happen with this
    // program.
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_EQ(answer_text("local_pty_close", R"({"sessionId":")" + id + R"("})", true), "null");
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);
    EXPECT_EQ(answer_text("local_pty_list", "{}", true), "[]");
    // Signal 0 only asks whether the process exists. An ended but unreaped child would still be
    // found, so ESRCH shows that it was reaped as well, before close answered.
    EXPECT_TRUE(::kill(pid, 0) < 0 && errno == ESRCH) << "the program was ended and reaped";
}

TEST_F(LocalPtyCommandsTest, ExitClosesEveryLocalTerminal) {
    const std::string first = open_terminal();
    const std::string second = open_terminal(R"({"cols":0,"rows":0,"shell":"/bin/bash"})");
    const auto started = std::chrono::steady_clock::now();
    // The one-second limit is for both shells together. The removed events are read below without
    // waiting, so they must be delivered before on_exit returns.
    app::on_exit(m_app);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(answer_text("local_pty_list", "{}", true), "[]");
    std::vector<std::string> removed;
    for (const auto& line : m_sink->lines())
        if (line.starts_with("local:removed "))
            removed.push_back(line);
    // Neither the closing order nor the order of the ids is known in advance, so both lists are
    // sorted before they are compared.
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected{R"(local:removed {"sessionId":")" + first + R"("})",
                                      R"(local:removed {"sessionId":")" + second + R"("})"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
}

} // namespace
