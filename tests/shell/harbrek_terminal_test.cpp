// The real program on a real X server: start-up to the main window with its icon, exit on
// SIGTERM, and the message when there is no display.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "shell/x11_window.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildOptions;
using test_support::ChildProcess;

// The first WebKit start under Xvfb can be slow on a loaded machine.
constexpr auto start_timeout = 30s;
// Covers both ways of ending: after SIGTERM and after a failed start.
constexpr auto exit_timeout = 5s;

// Points data, cache and configuration into the temporary folder, so a run neither reads nor
// changes the user's own. Without WAYLAND_DISPLAY the program cannot pick a Wayland session of the
// machine over the test's X server.
ChildOptions program_options(const test_support::TempDir& home) {
    const std::string root = home.path().string();
    return ChildOptions{
        .argv = {HARBREK_TERMINAL_BINARY},
        .set_env = {{"XDG_DATA_HOME", root + "/data"},
                    {"XDG_CACHE_HOME", root + "/cache"},
                    {"XDG_CONFIG_HOME", root + "/config"}},
        .unset_env = {"WAYLAND_DISPLAY"},
    };
}

TEST(HarbrekTerminal, OpensTheMainWindowAfterTheDatabaseAndExitsCleanlyOnSigterm) {
    test_support::TempDir home;
    test_support::XvfbDisplay xvfb;
    ChildOptions options = program_options(home);
    options.set_env.emplace_back("DISPLAY", xvfb.display());
    // Declared last and so destroyed first, before the display and the folder it uses.
    ChildProcess program(options);

    // This wait and the next each have their own 30 seconds.
    ASSERT_TRUE(program.wait_stdout_containing("local database initialized", start_timeout));
    auto window = shell_test::wait_for_window(xvfb.display(), "Harbrek Terminal", start_timeout);
    ASSERT_TRUE(window) << "no shown top-level window titled \"Harbrek Terminal\"";
    EXPECT_EQ(window->width, 1280);
    EXPECT_EQ(window->height, 800);
    EXPECT_EQ(window->min_width, 900);
    EXPECT_EQ(window->min_height, 560);
    EXPECT_EQ(window->icon_width, 32);
    EXPECT_EQ(window->icon_height, 32);
    // With SIGPIPE ignored, writing to a closed pipe returns an error instead of ending the
    // program. It has to be checked before SIGTERM, while the process still exists.
    EXPECT_TRUE(test_support::ignores_signal(program.pid(), SIGPIPE));

    program.send_signal(SIGTERM);
    // Status 0 means the program handled the signal itself; the default action would have ended it
    // by signal.
    EXPECT_EQ(program.wait_exit(exit_timeout), 0);
    EXPECT_FALSE(program.killed_by_signal());
}

TEST(HarbrekTerminal, WithoutDisplayTheBuildFailsWithStatus101) {
    test_support::TempDir home;
    ChildOptions options = program_options(home);
    // Added to WAYLAND_DISPLAY, which program_options already removes, so no display of either
    // kind is left.
    options.unset_env.push_back("DISPLAY");
    ChildProcess program(options);

    EXPECT_EQ(program.wait_exit(exit_timeout), 101);
    EXPECT_FALSE(program.killed_by_signal());
    ASSERT_TRUE(program.wait_stderr_containing("Harbrek Terminal needs a graphical display: ", 3s));
    const auto errors = program.stderr_lines();
    // Calling front on an empty list is undefined, so this must stop the test first.
    ASSERT_FALSE(errors.empty());
    // The error must be the very first line, so anything printed to stderr before it fails the
    // test.
    EXPECT_TRUE(errors.front().starts_with("error while building Harbrek Terminal: ")) << errors.front();
}

} // namespace
