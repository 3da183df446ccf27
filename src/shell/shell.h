// The desktop shell: main window and web view, main loop, the one door to the main thread.
#pragma once

#include <functional>
#include <string>

#include "error/result.h"

namespace shell {

struct WindowConfig {
    std::string label;
    std::string title;
    int width;
    int height;
    int min_width;
    int min_height;
};

struct ShellConfig {
    WindowConfig main_window;
    std::string page_html; // shown in the web view
};

enum class RunEvent { Ready, Exit };

struct Callbacks {
    // Called once on the main thread right after the main window is created.
    std::function<Result<void>()> setup;
    // Ready after setup succeeded; Exit when the loop is ending. Main thread.
    std::function<void(RunEvent)> on_run_event;
};

// Runs the shell on the calling thread, which becomes the main (GTK) thread. Returns the exit
// status: 1 when there is no usable display or setup fails (one line on stderr either way), 0 after
// the loop ended because the window was closed, request_exit() was called or SIGINT/SIGTERM
// arrived. After request_restart() it re-executes the program with the original argv instead.
int run(int argc, char** argv, const ShellConfig& config, Callbacks callbacks);

// Any thread: runs fn on the main thread, in the loop. fn must not throw.
void post_to_ui(std::function<void()> fn);

// Any thread: ends the loop.
void request_exit();

// Any thread: ends the loop, then starts the program again.
void request_restart();

} // namespace shell
