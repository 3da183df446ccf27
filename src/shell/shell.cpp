// The desktop shell on GTK 3 and WebKitGTK 4.1: the main window, its web view, the main loop,
// exit on window close, request or signal, and restart by re-executing the program.
#include "shell/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "error/app_error.h"

namespace shell {
namespace {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct MainLoopUnref {
    void operator()(GMainLoop* loop) const noexcept { g_main_loop_unref(loop); }
};
using MainLoopPtr = std::unique_ptr<GMainLoop, MainLoopUnref>;

// A signal handler on an object the owner keeps alive; disconnected when this goes away.
class SignalConnection {
public:
    SignalConnection(gpointer instance, gulong id) : m_instance(instance), m_id(id) {}
    ~SignalConnection() { disconnect(); }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;

    void disconnect() noexcept {
        if (m_id != 0)
            g_signal_handler_disconnect(m_instance, m_id);
        m_id = 0;
    }

private:
    gpointer m_instance;
    gulong m_id;
};

// A source attached to the default main context; removed when this goes away.
class SourceId {
public:
    explicit SourceId(guint id) : m_id(id) {}
    ~SourceId() {
        if (m_id != 0)
            g_source_remove(m_id);
    }
    SourceId(const SourceId&) = delete;
    SourceId& operator=(const SourceId&) = delete;

private:
    guint m_id;
};

// The loop that run() is running, or null outside it. Main thread only.
GMainLoop* running_loop = nullptr;
std::atomic<bool> restart_requested{false};

void quit_running_loop() {
    if (running_loop != nullptr)
        g_main_loop_quit(running_loop);
}

// Publishes the loop to quit_running_loop() for the lifetime of run().
class RunningLoop {
public:
    explicit RunningLoop(GMainLoop* loop) { running_loop = loop; }
    ~RunningLoop() { running_loop = nullptr; }
    RunningLoop(const RunningLoop&) = delete;
    RunningLoop& operator=(const RunningLoop&) = delete;
};

gboolean on_stop_signal(gpointer) {
    quit_running_loop();
    return G_SOURCE_CONTINUE;
}

gboolean run_posted(gpointer data) noexcept {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); }

// The main window with its web view. Main thread only. Holds its own reference on the window, so
// the destroy handler can be disconnected safely even after GTK destroyed the widget (window
// closed); destroying the window ends the loop.
class MainWindow {
public:
    MainWindow(const WindowConfig& config, const std::string& page_html)
        : m_window(GTK_WIDGET(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL)))),
          m_destroy_connection(m_window.get(), g_signal_connect(m_window.get(), "destroy",
                                                                G_CALLBACK(on_destroy), this)) {
        GtkWindow* window = GTK_WINDOW(m_window.get());
        gtk_window_set_role(window, config.label.c_str());
        gtk_window_set_title(window, config.title.c_str());
        gtk_window_set_default_size(window, config.width, config.height);
        GdkGeometry hints{};
        hints.min_width = config.min_width;
        hints.min_height = config.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);

        GtkWidget* view = webkit_web_view_new();
        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
        webkit_settings_set_enable_javascript(settings, TRUE);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        // WebKitGTK binds no zoom keys itself, so leaving them off means adding none.
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page_html.c_str(), nullptr);
        gtk_container_add(GTK_CONTAINER(window), view);

        gtk_widget_show_all(m_window.get());
        gtk_window_present(window);
    }

    ~MainWindow() {
        m_destroy_connection.disconnect();
        if (!m_destroyed)
            gtk_widget_destroy(m_window.get());
    }

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

private:
    static void on_destroy(GtkWidget*, gpointer self) {
        static_cast<MainWindow*>(self)->m_destroyed = true;
        quit_running_loop();
    }

    GObjectPtr<GtkWidget> m_window;
    bool m_destroyed = false;
    SignalConnection m_destroy_connection;
};

std::string display_problem() {
    for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return std::string("could not open display \"") + value + "\".";
    }
    return "neither DISPLAY nor WAYLAND_DISPLAY is set.";
}

void notify(const Callbacks& callbacks, RunEvent event) {
    if (callbacks.on_run_event)
        callbacks.on_run_event(event);
}

// Replaces this process with a fresh start of the same program; returns only on failure.
int restart(const std::vector<std::string>& args) {
    std::vector<char*> exec_args;
    for (const std::string& arg : args)
        exec_args.push_back(const_cast<char*>(arg.c_str()));
    exec_args.push_back(nullptr);
    // Buffered output would be lost with the old process image.
    std::fflush(nullptr);
    ::execv("/proc/self/exe", exec_args.data());
    std::fprintf(stderr, "Harbrek Terminal could not restart: %s\n", std::strerror(errno));
    return 1;
}

} // namespace

int run(int argc, char** argv, const ShellConfig& config, Callbacks callbacks) {
    // gtk_init_check takes GTK's own options out of argv; a restart passes them on as given.
    const std::vector<std::string> original_args(argv, argv + argc);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "Harbrek Terminal needs a graphical display: %s\n",
                     display_problem().c_str());
        return 1;
    }

    MainLoopPtr loop{g_main_loop_new(nullptr, FALSE)};
    RunningLoop running{loop.get()};
    SourceId interrupt_watch{g_unix_signal_add(SIGINT, on_stop_signal, nullptr)};
    SourceId terminate_watch{g_unix_signal_add(SIGTERM, on_stop_signal, nullptr)};

    auto window = std::make_unique<MainWindow>(config.main_window, config.page_html);
    if (callbacks.setup) {
        if (Result<void> set_up = callbacks.setup(); !set_up) {
            std::fprintf(stderr, "%s\n", setup_failure_text(set_up.error()).c_str());
            return 1;
        }
    }
    notify(callbacks, RunEvent::Ready);

    g_main_loop_run(loop.get());

    notify(callbacks, RunEvent::Exit);
    window.reset();
    if (restart_requested.load())
        return restart(original_args);
    return 0;
}

void post_to_ui(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_posted, new std::function<void()>(std::move(fn)),
                    delete_posted);
}

void request_exit() { post_to_ui(quit_running_loop); }

void request_restart() {
    restart_requested.store(true);
    request_exit();
}

} // namespace shell
