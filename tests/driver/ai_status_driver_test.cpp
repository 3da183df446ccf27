// ai_status end to end through harbrek-driver, in a session bus of its own with gnome-keyring: the
// keys it lists, and its answers while the keyring daemon is stopped.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <map>
#include <thread>

#include "support/child_process.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::run_program;

constexpr const char* status_timeout_warning = "AI keychain probe timed out; showing settings without saved keys";

// The last word of a dbus-send reply ("   uint32 1234", "   string \":1.3\""), unquoted.
std::string last_reply_word(const std::vector<std::string>& argv) {
    // Strips the trailing newline first, since the last separator would otherwise be the end of
    // the text. A reply ending in string ":1.3" gives :1.3. With no separator at all, npos + 1
    // wraps to 0 and the whole text is the word.
    auto reply = run_program(argv);
    std::string text = reply.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::string word = text.substr(text.find_last_of(" \n") + 1);
    word.erase(std::remove(word.begin(), word.end(), '"'), word.end());
    return word;
}

// Both queries ask the bus itself about the owner of the org.freedesktop.secrets name: once for
// its unique name, once for its process id.
std::vector<std::string> bus_query(const char* member) {
    return {"dbus-send", "--session",   "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
            std::string("org.freedesktop.DBus.") + member, "string:org.freedesktop.secrets"};
}

std::size_t count_containing(const std::vector<std::string>& lines, std::string_view text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

// Continues a stopped process when the test ends, however it ends.
struct ContinueOnExit {
    pid_t pid;
    // A failed ASSERT returns from the test early, and the destructor still runs then. SIGCONT
    // does nothing to a process that is already running.
    ~ContinueOnExit() { ::kill(pid, SIGCONT); }
};

TEST(AiStatusDriverTest, ListsSavedKeysAndAnswersWithoutThemWhileTheKeyringHangs) {
    test_support::SecretServiceSession secrets;
    // Three keys are stored but the test expects only openai and gemini in the list, so the
    // openai_compatible key also shows that a stored key is not enough to be listed under
    // providersWithKeys.
    for (const char* provider : {"openai", "gemini", "openai_compatible"}) {
        auto stored = run_program({"secret-tool", "store", "--label=Harbrek", "service", "Harbrek", "username",
                                   std::string("ai:") + provider},
                                  std::string("sk-") + provider);
        ASSERT_EQ(stored.status, 0) << stored.err;
    }
    const std::string daemon_name = last_reply_word(bus_query("GetNameOwner"));
    const pid_t daemon_pid = std::stoi(last_reply_word(bus_query("GetConnectionUnixProcessID")));
    // Unique bus names start with a colon. The monitor filters on this name, so a wrong word here
    // would leave it with nothing to show.
    ASSERT_TRUE(daemon_name.starts_with(":")) << daemon_name;
    // The process id is passed to kill, where 0 and -1 would address whole sets of processes
    // instead of the daemon.
    ASSERT_GT(daemon_pid, 1);

    test_support::TempDir data;
    // The status calls' probe limit lowered from 8 s, so that the hung keyring costs less waiting.
    ChildProcess driver(test_support::ChildOptions{{HARBREK_DRIVER_BINARY},
                                                   {{"XDG_DATA_HOME", data.path().string()},
                                                    {"HARBREK_AI_KEY_PROBE_TIMEOUT", "2"}},
                                                   {"HARBREK_LOG", "NO_COLOR"}});
    ASSERT_TRUE(driver.wait_stderr_containing("local database initialized", 20s));
    // Every call the program makes to the keyring daemon.
    ChildProcess monitor(test_support::ChildOptions{
        {"dbus-monitor", "--session", "type='method_call',destination='" + daemon_name + "'"}, {}, {}});
    // Pings the daemon, each time at a path of its own, until the monitor prints one: it is then
    // listening, and has printed every call the bus passed on before that ping.
    int pings = 0;
    // Gives up after 50 pings, each waited for up to 200 ms. The pings are method calls to the
    // daemon too, so they enter the counts, and none may be sent between a baseline count and the
    // count compared with it.
    auto monitor_caught_up = [&] {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const std::string path = "/harbrek/test/ping" + std::to_string(++pings);
            run_program({"dbus-send", "--session", "--type=method_call", "--dest=" + daemon_name, path,
                         "org.freedesktop.DBus.Peer.Ping"});
            // The semicolon closes the path, so that ping1 is not found in the line of ping10.
            if (monitor.wait_stdout_containing("path=" + path + ";", 200ms))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(monitor_caught_up()) << "the monitor shows no ping";

    auto status_prefix = [](int id) {
        return R"j({"id":)j" + std::to_string(id) + R"j(,"ok":{"enabled":false,"localOnly":false,"providers":)j";
    };
    // Without the field the whole line is returned, so a failed comparison shows the full answer.
    auto keys_of = [](const std::string& line) {
        auto at = line.find(R"j("providersWithKeys":)j");
        return at == std::string::npos ? line : line.substr(at);
    };
    driver.write_line(R"j({"id":1,"cmd":"ai_status","args":{}})j");
    auto first = driver.next_stdout_line(10s).value_or("<no answer>");
    EXPECT_TRUE(first.starts_with(status_prefix(1))) << first;
    EXPECT_EQ(keys_of(first), R"j("providersWithKeys":["openai","gemini"]}})j");
    // Lets the monitor print the last calls of the first probe. Otherwise they could turn up after
    // the baseline is taken and be counted against the later probes.
    ASSERT_TRUE(monitor_caught_up()) << "the monitor shows no ping";
    const auto seen_first = monitor.stdout_lines();
    // A ping's line contains both texts, so a larger first count means that at least one call was
    // not a ping. This proves the monitor sees the program's probes; without it a low count later
    // would say little.
    ASSERT_GT(count_containing(seen_first, "method call"), count_containing(seen_first, "member=Ping"))
        << "the monitor sees no keyring calls";

    {
        // A stopped daemon keeps its connection and its name on the bus but answers nothing, so
        // the calls made to it hang rather than fail at once.
        ASSERT_EQ(::kill(daemon_pid, SIGSTOP), 0);
        ContinueOnExit resume{daemon_pid};
        const auto calls_before = count_containing(monitor.stdout_lines(), "method call");
        driver.write_line(R"j({"id":2,"cmd":"ai_status","args":{}})j");
        // Lets the probe of call 2 get under way before calls 3 to 5 arrive. The pause is well
        // below the 2 s limit, so that probe is still waiting when they come.
        std::this_thread::sleep_for(300ms);
        for (int id = 3; id <= 5; ++id)
            driver.write_line(R"j({"id":)j" + std::to_string(id) + R"j(,"cmd":"ai_status","args":{}})j");
        driver.write_line(R"j({"id":6,"cmd":"ai_settings_get","args":{}})j");
        // The first line out must be the answer to call 6, although four status calls were sent
        // before it: a hanging probe may not hold up other commands.
        auto settings = driver.next_stdout_line(3s).value_or("<no answer>");
        EXPECT_TRUE(settings.starts_with(R"j({"id":6,"ok":{"id":"default",)j")) << settings;
        // The four status answers may come in whatever order, so they are filed by id.
        std::map<int, std::string> answers;
        for (int i = 0; i < 4; ++i) {
            auto line = driver.next_stdout_line(12s).value_or("<no answer>");
            // Keeps "<no answer>" and other unexpected text away from stoi, which throws when it
            // finds no number. From 3,"ok":... stoi reads 3 and stops at the comma.
            ASSERT_EQ(line.substr(0, 6), R"j({"id":)j") << line;
            answers[std::stoi(line.substr(6))] = line;
        }
        for (int id = 2; id <= 5; ++id) {
            SCOPED_TRACE(id);
            EXPECT_TRUE(answers[id].starts_with(status_prefix(id))) << answers[id];
            EXPECT_EQ(keys_of(answers[id]), R"j("providersWithKeys":[]}})j");
        }
        // The log lines come through another pipe than the answers: give them a moment.
        for (int attempt = 0; attempt < 40 && count_containing(driver.stderr_lines(), status_timeout_warning) < 4;
             ++attempt)
            std::this_thread::sleep_for(50ms);
        // One warning for each of calls 2 to 5: each call reports the timeout itself, even where
        // the probe is shared.
        EXPECT_EQ(count_containing(driver.stderr_lines(), status_timeout_warning), 4u);
        const auto seen = monitor.stdout_lines();
        std::string calls;
        for (const auto& line : seen)
            if (line.find("method call") != std::string::npos)
                calls += line + "\n";
        // A probe gets no further than its first unanswered call, so one new call means one probe:
        // calls 3 to 5 waited on the probe of call 2 instead of starting their own.
        EXPECT_EQ(count_containing(seen, "method call") - calls_before, 1u)
            << "more than one probe reached the keyring; the calls, " << calls_before << " before the stop:\n" << calls;
    }

    // The block above has ended and the daemon runs again. The keys must be back, so the empty
    // list of the timed-out calls may not be kept, and no fifth warning may appear.
    driver.write_line(R"j({"id":7,"cmd":"ai_status","args":{}})j");
    auto after = driver.next_stdout_line(10s).value_or("<no answer>");
    EXPECT_EQ(keys_of(after), R"j("providersWithKeys":["openai","gemini"]}})j");
    EXPECT_EQ(count_containing(driver.stderr_lines(), status_timeout_warning), 4u);

    driver.write_line(R"j({"cmd":"__exit"})j");
    EXPECT_EQ(driver.wait_exit(10s).value_or(-1), 0);
}

} // namespace
