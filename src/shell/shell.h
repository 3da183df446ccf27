// The desktop shell: main window and web view, main loop, the one door to the main thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "error/result.h"
#include "shell/assets.h"
#include "shell/output_flow.h"
#include "shell/reply.h"

namespace shell {

struct WindowConfig {
    std::string label;
    std::string title;
    int width;
    int height;
    int min_width;
    int min_height;
};

// What the updater plugin needs; the version comes from the running program.
struct UpdaterConfig {
    std::string endpoint;
    std::string public_key_base64;
    std::string extra_ca_file;
    std::string current_version;
    // The file an update replaces; empty for the running program's own file.
    std::filesystem::path install_target;
};

struct ShellConfig {
    WindowConfig main_window;
    // The page, served on harbrek://localhost; the window opens its "/index.html".
    std::span<const Asset> assets;
    // A PNG of the window icon; none when empty.
    std::span<const unsigned char> icon_png;
    UpdaterConfig updater;
};

enum class RunEvent { Ready, Exit };

struct Callbacks {
    // Called once on the main thread right after the main window is created.
    std::function<Result<void>()> setup;
    // Ready after setup succeeded; Exit when the loop is ending. Main thread.
    std::function<void(RunEvent)> on_run_event;
    // Main thread. Called for every backend command the page invokes, with its argument object
    // as JSON text; reply may be called from any thread, exactly once.
    std::function<void(std::string name, std::string args_json, Reply reply)> invoke;
};

// The exit status when the application cannot be built (no usable display).
inline constexpr int build_failure_status = 101;

// Runs the shell on the calling thread, which becomes the main (GTK) thread. Returns the exit
// status: build_failure_status when there is no usable display (one line on stderr starting
// "error while building Harbrek Terminal"), 1 when setup fails (one line on stderr), 0 after
// the loop ended because the window was closed, request_exit() was called or SIGINT/SIGTERM
// arrived. After request_restart() it executes the program file again with the original argv
// instead (the file as it is then, so an installed update starts).
//
// With HARBREK_AUTOMATION=1 in the environment, WebDriver (WebKitWebDriver) may drive the main
// window's web view.
int run(int argc, char** argv, const ShellConfig& config, Callbacks callbacks);

// Any thread: runs fn on the main thread, in the loop. fn must not throw.
void post_to_ui(std::function<void()> fn);

// Any thread: sends a backend event to the page. Events are delivered in emission order, all
// those queued since the last delivery in one batch per main-loop turn, and only when the page
// listens to their name at that moment.
void emit(std::string_view event, std::string payload_json);
// The same for an event of a terminal stream (its session id), carrying output_bytes of raw
// output (0 for its status and errors). The stream's output goes to the page only as fast as the
// page's terminal acknowledges it, once one has claimed the stream; its later events follow its
// output; other events never wait behind it (see OutputFlow).
void emit_in_stream(std::string_view event, std::string payload_json, std::string_view stream_id,
                    std::size_t output_bytes);
// The gate through which the stream's producer is held back while its output waits here.
std::shared_ptr<events::FlowGate> output_gate(std::string_view stream_id);
// The stream's output held back for its terminal goes: see OutputFlow::discard_held_output.
void discard_held_output(std::string_view stream_id);
// The stream's pacing figures, for tests.
OutputFlow::Figures output_figures(std::string_view stream_id);

// Main thread, from the setup hook (before the window's first frame): the window and the web view
// are painted in this colour ("#rrggbb") until the page paints itself.
void set_start_background(const std::string& colour);
// Whether the desktop asks for a dark scheme (GTK's dark preference or a dark theme), as the web
// view's prefers-color-scheme does.
bool desktop_prefers_dark();
// The window's and the web view's background colours ("#rrggbb") as they were once setup had run,
// before the page loaded; empty outside run(). For tests.
struct StartBackgrounds {
    std::string window;
    std::string view;
};
StartBackgrounds start_backgrounds();

// Any thread: ends the loop.
void request_exit();

// Any thread: ends the loop, then starts the program again.
void request_restart();

} // namespace shell
