// The shell on a real X server: the main window, run events, the ways the loop ends, post_to_ui
// and restart, driven through a small program of our own.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "error/app_error.h"
#include "shell/x11_window.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildOptions;
using test_support::ChildProcess;
using Lines = std::vector<std::string>;

// The first WebKit start under Xvfb can be slow on a loaded machine.
constexpr auto start_timeout = 30s;
// Bounds an ending that waits for no web engine start: after a close request or a signal, or when
// there is no display. Tests that time the whole run, from launch to exit, use start_timeout
// instead.
constexpr auto exit_timeout = 10s;
// Long enough for late lines to arrive once the program has ended.
constexpr auto drain_timeout = 3s;

// Tests compare just this beginning, so the reason after the last colon may differ between the
// cases.
const std::string display_message_start =
    "error while building Harbrek Terminal: Harbrek Terminal needs a graphical display: ";

// Puts the probe binary in front as argv[0] and moves the XDG directories below home, so a run
// neither reads nor changes the user's own files. WAYLAND_DISPLAY is removed because a Wayland
// session on the machine could otherwise be picked over the X display under test. Callers decide
// about DISPLAY themselves.
ChildOptions probe_options(std::vector<std::string> args, const test_support::TempDir& home) {
    args.insert(args.begin(), SHELL_PROBE_BINARY);
    const std::string root = home.path().string();
    return ChildOptions{
        .argv = std::move(args),
        .set_env = {{"XDG_DATA_HOME", root + "/data"},
                    {"XDG_CACHE_HOME", root + "/cache"},
                    {"XDG_CONFIG_HOME", root + "/config"}},
        .unset_env = {"WAYLAND_DISPLAY"},
    };
}

// GoogleTest builds a new fixture for each test, so no test can find a window that another one
// left on its X server. The probe is a local of the test body and is therefore destroyed before
// the server and the home directory.
class ShellRunTest : public testing::Test {
protected:
    std::unique_ptr<ChildProcess> start_probe(std::vector<std::string> args) {
        ChildOptions options = probe_options(std::move(args), m_home);
        options.set_env.emplace_back("DISPLAY", m_xvfb.display());
        return std::make_unique<ChildProcess>(options);
    }

    // Waits until the program has ended and its output is complete; returns its stdout lines.
    static Lines finished_output(ChildProcess& probe) {
        (void)probe.wait_stdout_containing("\x01never printed", drain_timeout);
        // The text waited for above never appears, so that wait just gives late lines time to come
        // in and its result is dropped. Call this after wait_exit; a running probe could still
        // print more.
        return probe.stdout_lines();
    }

    test_support::TempDir m_home;
    test_support::XvfbDisplay m_xvfb;
};

TEST_F(ShellRunTest, MainWindowFollowsItsConfigAndClosingItEndsTheLoop) {
    auto probe = start_probe({"wait"});
    ASSERT_TRUE(probe->wait_stdout_containing("ready main=1", start_timeout));

    // The ready line does not prove that the window is shown yet, so the window gets a polling
    // wait of its own.
    auto window = shell_test::wait_for_window(m_xvfb.display(), "Shell Probe", start_timeout);
    ASSERT_TRUE(window) << "no shown top-level window titled \"Shell Probe\"";
    EXPECT_EQ(window->role, "probe-main");
    EXPECT_EQ(window->width, 1000);
    EXPECT_EQ(window->height, 700);
    EXPECT_EQ(window->min_width, 640);
    EXPECT_EQ(window->min_height, 480);

    shell_test::request_close(m_xvfb.display(), window->id);
    EXPECT_EQ(probe->wait_exit(exit_timeout), 0);
    EXPECT_FALSE(probe->killed_by_signal());
    // Comparing the whole list, not single lines, also catches an event that comes twice, out of
    // order or on another thread (main=0).
    EXPECT_EQ(finished_output(*probe),
              (Lines{"args wait", "setup main=1", "ready main=1", "exit main=1"}));
}

TEST_F(ShellRunTest, StopSignalEndsTheLoopWithExitEventAndStatusZero) {
    struct Case {
        const char* name;
        int signal;
    };
    const Case cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = start_probe({"wait"});
        // The signal must not be sent before this line: by default SIGINT and SIGTERM kill a
        // process, and the probe would end without its exit line.
        ASSERT_TRUE(probe->wait_stdout_containing("ready main=1", start_timeout));
        probe->send_signal(c.signal);
        EXPECT_EQ(probe->wait_exit(exit_timeout), 0);
        EXPECT_FALSE(probe->killed_by_signal());
        EXPECT_EQ(finished_output(*probe),
                  (Lines{"args wait", "setup main=1", "ready main=1", "exit main=1"}));
    }
}

TEST_F(ShellRunTest, FailingSetupWritesTheFatalLineAndReturnsOneWithoutRunEvents) {
    auto probe = start_probe({"fail-setup"});
    EXPECT_EQ(probe->wait_exit(start_timeout), 1);
    EXPECT_FALSE(probe->killed_by_signal());
    // Neither ready nor exit may follow a failed setup, so the list stops after the setup line.
    EXPECT_EQ(finished_output(*probe), (Lines{"args fail-setup", "setup main=1"}));

    // The message must stay equal to the one the probe's setup returns, or the count below drops
    // to 0.
    const std::string fatal_line = setup_failure_text(
        AppError::setup("Harbrek Terminal could not prepare its local database."));
    Lines errors = probe->stderr_lines();
    // Other stderr lines are allowed, since libraries may write there too, but the fatal line must
    // appear exactly once.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), fatal_line), 1)
        << "stderr lacks: " << fatal_line;
}

TEST_F(ShellRunTest, PostedTaskRunsOnTheMainThreadAndRequestExitEndsTheLoop) {
    auto probe = start_probe({"post"});
    EXPECT_EQ(probe->wait_exit(start_timeout), 0);
    EXPECT_FALSE(probe->killed_by_signal());
    // The probe's thread requests exit right after posting. The posted line before the exit line
    // shows that a task already queued still runs, and main=1 that it runs on the UI thread.
    EXPECT_EQ(finished_output(*probe),
              (Lines{"args post", "setup main=1", "ready main=1", "posted main=1", "exit main=1"}));
}

TEST_F(ShellRunTest, RestartRunsTheExitEventThenStartsAgainWithTheSameArguments) {
    // The path must not exist yet: the probe takes a missing marker as the first start and an
    // existing one as the second.
    const std::string marker = (m_home.path() / "restarted").string();
    auto probe = start_probe({"restart", marker});
    // Two full starts fit into this wait, hence 2 * 30 s = 60 s.
    EXPECT_EQ(probe->wait_exit(2 * start_timeout), 0);
    EXPECT_FALSE(probe->killed_by_signal());
    const std::string args = "args restart " + marker;
    EXPECT_EQ(finished_output(*probe),
              (Lines{args, "setup main=1", "ready main=1", "exit main=1", //
                     args, "setup main=1", "ready main=1", "exit main=1"}));
}

TEST(ShellRunWithoutDisplay, WritesOneClearLineAndReturnsTheBuildFailureStatus) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> set_env;
        std::vector<std::string> unset_env;
    };
    const Case cases[] = {
        {"no display variable", {}, {"DISPLAY", "WAYLAND_DISPLAY"}},
        {"display that nobody serves", {{"DISPLAY", ":1999"}}, {"WAYLAND_DISPLAY"}},
    };
    test_support::TempDir home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildOptions options = probe_options({"wait"}, home);
        options.set_env.insert(options.set_env.end(), c.set_env.begin(), c.set_env.end());
        // Replaces the list from probe_options instead of adding to it, so the first case also
        // loses an inherited DISPLAY while the second keeps the one it has just set.
        options.unset_env = c.unset_env;
        ChildProcess probe(options);
        EXPECT_EQ(probe.wait_exit(exit_timeout), 101);
        EXPECT_FALSE(probe.killed_by_signal());
        ASSERT_TRUE(probe.wait_stderr_containing(display_message_start, drain_timeout));
        Lines errors = probe.stderr_lines();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with(display_message_start)) << errors[0];
        // No setup line: the missing display is noticed before the setup callback runs.
        EXPECT_EQ(probe.stdout_lines(), Lines{"args wait"});
    }
}

} // namespace
