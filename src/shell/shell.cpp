// The desktop shell on GTK 3 and WebKitGTK 4.1: the main loop, the main window, the bridge's
// routing and event delivery, the plugin commands, exit on window close, request or signal, and
// restart by executing the program file again.
#include "shell/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "error/app_error.h"
#include "process/process.h"
#include "runtime/entry_guard.h"
#include "shell/bridge.h"
#include "shell/dialog.h"
#include "shell/gtk_objects.h"
#include "shell/main_window.h"
#include "shell/output_flow.h"
#include "shell/plugins.h"
#include "shell/updater_plugin.h"
#include "json/json.h"

namespace shell {
namespace {

struct MainLoopUnref {
    void operator()(GMainLoop* loop) const noexcept { g_main_loop_unref(loop); }
};
using MainLoopPtr = std::unique_ptr<GMainLoop, MainLoopUnref>;

// The loop that run() is running, or null outside it. Main thread only.
GMainLoop* running_loop = nullptr;
std::atomic<bool> restart_requested{false};

// The window events go to, and the event names its page listens to. Main thread only.
MainWindow* event_window = nullptr;
Subscriptions subscriptions;
// Read once setup has run. Main thread only.
StartBackgrounds backgrounds_at_start;

OutputFlow& pending_events() {
    static OutputFlow flow;
    return flow;
}

void schedule_delivery();

void quit_running_loop() {
    if (running_loop != nullptr)
        g_main_loop_quit(running_loop);
}

// Publishes the loop and the window for the lifetime of run().
class RunningShell {
public:
    explicit RunningShell(GMainLoop* loop) { running_loop = loop; }
    ~RunningShell() {
        running_loop = nullptr;
        event_window = nullptr;
        subscriptions.clear();
    }
    RunningShell(const RunningShell&) = delete;
    RunningShell& operator=(const RunningShell&) = delete;
};

gboolean on_stop_signal(gpointer) noexcept {
    quit_running_loop();
    return G_SOURCE_CONTINUE;
}

gboolean run_posted(gpointer data) noexcept {
    runtime::guard("work posted to the main thread", *static_cast<std::function<void()>*>(data));
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) noexcept {
    delete static_cast<std::function<void()>*>(data);
}

// Hands everything queued since the last delivery to the page in one call.
// Deliveries follow each other at most this often: while output streams in, each one carries
// everything queued meanwhile (one call costs the page far more than its length does),
// while a keystroke's echo after a quiet spell still goes at once.
constexpr auto delivery_interval = std::chrono::milliseconds(8);
std::atomic<std::chrono::steady_clock::rep> last_delivery{0};

void deliver_pending_events() {
    last_delivery.store(std::chrono::steady_clock::now().time_since_epoch().count());
    std::vector<FlowEvent> events = pending_events().take();
    // Output nobody listens to is taken as soon as it is dropped.
    bool released = false;
    for (const FlowEvent& event : events) {
        if (event.output_bytes > 0 && (event_window == nullptr || !subscriptions.contains(event.name)))
            released = pending_events().acknowledge(event.stream_id, event.output_bytes) || released;
    }
    if (released)
        schedule_delivery();
    if (event_window == nullptr)
        return;
    const std::string batch = delivery_batch(events, subscriptions);
    if (!batch.empty())
        event_window->deliver(batch);
}

gboolean deliver_events(gpointer) noexcept {
    runtime::guard("event delivery", deliver_pending_events);
    return G_SOURCE_REMOVE;
}

void schedule_delivery() {
    using Clock = std::chrono::steady_clock;
    const auto since = Clock::now() - Clock::time_point(Clock::duration(last_delivery.load()));
    if (since >= delivery_interval) {
        g_idle_add_full(G_PRIORITY_HIGH_IDLE, deliver_events, nullptr, nullptr);
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(delivery_interval - since);
    g_timeout_add_full(G_PRIORITY_HIGH_IDLE, static_cast<guint>(wait.count()), deliver_events, nullptr, nullptr);
}

// Answers a command once the events it emitted before answering are with the page: the page reads
// a call's outcome from both (a failed connect's "failed" status says whether to try again), and
// the next batch may wait up to a delivery interval while the answer would go at once.
Reply after_emitted_events(Reply reply) {
    return [reply = std::move(reply)](bool ok, std::string value_json) {
        post_to_ui([reply, ok, value_json = std::move(value_json)]() mutable {
            if (pending_events().has_ready())
                deliver_pending_events();
            reply(ok, std::move(value_json));
        });
    };
}

// The page's terminals acknowledging output, claiming and releasing streams.
void on_flow(std::string_view operation, std::string_view stream_id, std::size_t bytes) {
    bool released = false;
    if (operation == "ack")
        released = pending_events().acknowledge(stream_id, bytes);
    else if (operation == "claim")
        pending_events().claim(stream_id);
    else
        released = pending_events().release(stream_id);
    if (released)
        schedule_delivery();
}

// A terminal of the page asking for a bigger or smaller window of its stream's output.
void on_flow_window(std::string_view stream_id, std::size_t bytes) {
    if (pending_events().set_window(stream_id, bytes))
        schedule_delivery();
}

// The "event" member of a listen or unlisten call.
std::optional<std::string> event_name_of(const std::string& args_json) {
    auto args = json::parse(args_json);
    if (!args || !args->is_object())
        return std::nullopt;
    auto found = args->find("event");
    if (found == args->end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// The shell's own plugin commands; the updater's come from updater_plugin.
PluginRouter make_plugins(MainWindow& window, const updater::Settings& update_settings) {
    PluginRouter plugins;
    plugins.add("event", "listen", [](std::string args_json, Reply reply) {
        auto name = event_name_of(args_json);
        if (!name)
            return reply(false, json_text("event.listen needs \"event\", an event name"));
        subscriptions.insert(std::move(*name));
        reply(true, "null");
    });
    plugins.add("event", "unlisten", [](std::string args_json, Reply reply) {
        auto name = event_name_of(args_json);
        if (!name)
            return reply(false, json_text("event.unlisten needs \"event\", an event name"));
        subscriptions.erase(*name);
        reply(true, "null");
    });
    plugins.add("process", "exit", [](std::string, Reply reply) {
        reply(true, "null");
        request_exit();
    });
    plugins.add("process", "restart", [](std::string, Reply reply) {
        reply(true, "null");
        request_restart();
    });
    plugins.add("dialog", "open", [&window](std::string args_json, Reply reply) {
        open_dialog(window.window(), args_json, std::move(reply));
    });
    add_updater_commands(plugins, update_settings);
    return plugins;
}

std::string display_problem() {
    for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return std::string("could not open display \"") + value + "\".";
    }
    return "neither DISPLAY nor WAYLAND_DISPLAY is set.";
}

bool automation_requested() {
    const char* value = std::getenv("HARBREK_AUTOMATION");
    return value != nullptr && std::string_view(value) == "1";
}

// The program file, found before anything could replace it.
std::filesystem::path program_file() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("/proc/self/exe") : path;
}

void notify(const Callbacks& callbacks, RunEvent event) {
    if (callbacks.on_run_event)
        callbacks.on_run_event(event);
}

// Replaces this process with a fresh start of the program file (an installed update included);
// returns only on failure.
int restart(const std::filesystem::path& program, const std::vector<std::string>& args) {
    const AppError failure = process::replace_process(program, args);
    std::fprintf(stderr, "Harbrek Terminal could not restart: %s\n", failure.message.c_str());
    return 1;
}

} // namespace

int run(int argc, char** argv, const ShellConfig& config, Callbacks callbacks) {
    // gtk_init_check takes GTK's own options out of argv; a restart passes them on as given.
    const std::vector<std::string> original_args(argv, argv + argc);
    const std::filesystem::path program = program_file();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "error while building Harbrek Terminal: Harbrek Terminal needs a graphical display: %s\n",
                     display_problem().c_str());
        return build_failure_status;
    }

    MainLoopPtr loop{g_main_loop_new(nullptr, FALSE)};
    RunningShell running{loop.get()};
    SourceId interrupt_watch{g_unix_signal_add(SIGINT, on_stop_signal, nullptr)};
    SourceId terminate_watch{g_unix_signal_add(SIGTERM, on_stop_signal, nullptr)};

    MainWindow::register_app_scheme(config.assets);
    std::optional<PluginRouter> plugins;
    BridgeTargets targets{
        .invoke =
            [&callbacks](std::string name, std::string args_json, Reply reply) {
                if (!callbacks.invoke)
                    return reply(false, json_text("Command " + name + " not found"));
                callbacks.invoke(std::move(name), std::move(args_json), after_emitted_events(std::move(reply)));
            },
        .plugin = [&plugins](std::string plugin, std::string command, std::string args_json,
                             Reply reply) { plugins->call(plugin, command, std::move(args_json), reply); },
        .flow = on_flow,
        .flow_window = on_flow_window,
    };
    MainWindow::Handlers handlers{
        .on_message =
            [&targets](std::string message_json, std::function<void(std::string)> answer) {
                handle_message(message_json, targets, std::move(answer));
            },
        .on_page_replaced =
            [] {
                subscriptions.clear();
                if (pending_events().reset())
                    schedule_delivery();
            },
        .on_closed = quit_running_loop,
    };
    auto window = std::make_unique<MainWindow>(config, automation_requested(), std::move(handlers));
    event_window = window.get();
    const updater::Settings update_settings{
        .endpoint = config.updater.endpoint,
        .public_key_base64 = config.updater.public_key_base64,
        .extra_ca_file = config.updater.extra_ca_file,
        .current_version = config.updater.current_version,
        .install_target = config.updater.install_target.empty() ? program : config.updater.install_target,
    };
    plugins.emplace(make_plugins(*window, update_settings));

    if (callbacks.setup) {
        if (Result<void> set_up = callbacks.setup(); !set_up) {
            std::fprintf(stderr, "%s\n", setup_failure_text(set_up.error()).c_str());
            return 1;
        }
    }
    backgrounds_at_start = {window->window_background(), window->view_background()};
    notify(callbacks, RunEvent::Ready);

    g_main_loop_run(loop.get());

    notify(callbacks, RunEvent::Exit);
    event_window = nullptr;
    window.reset();
    if (restart_requested.load())
        return restart(program, original_args);
    return 0;
}

void post_to_ui(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
}

void emit(std::string_view event, std::string payload_json) {
    emit_in_stream(event, std::move(payload_json), {}, 0);
}

void emit_in_stream(std::string_view event, std::string payload_json, std::string_view stream_id,
                    std::size_t output_bytes) {
    // One delivery per batch: only the event that finds the queue empty schedules it.
    if (pending_events().push({std::string(event), std::move(payload_json), std::string(stream_id), output_bytes}))
        schedule_delivery();
}

std::shared_ptr<events::FlowGate> output_gate(std::string_view stream_id) {
    return pending_events().gate(stream_id);
}

void discard_held_output(std::string_view stream_id) {
    if (pending_events().discard_held_output(stream_id))
        schedule_delivery();
}

OutputFlow::Figures output_figures(std::string_view stream_id) {
    return pending_events().figures(stream_id);
}

void set_start_background(const std::string& colour) {
    if (event_window != nullptr)
        event_window->set_background(colour);
}

bool desktop_prefers_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr)
        return false;
    gboolean prefers_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefers_dark, "gtk-theme-name", &theme, nullptr);
    const std::string name = theme != nullptr ? theme : "";
    g_free(theme);
    return prefers_dark || name.ends_with("-dark") || name.ends_with(":dark");
}

StartBackgrounds start_backgrounds() {
    return backgrounds_at_start;
}

void request_exit() {
    post_to_ui(quit_running_loop);
}

void request_restart() {
    restart_requested.store(true);
    request_exit();
}

} // namespace shell
