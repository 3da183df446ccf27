// The main window: GTK window, WebKit web view on the app scheme, bridge transport and the
// page's safety rules. Shell-private (GTK types).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <span>
#include <string>

#include "shell/assets.h"
#include "shell/gtk_objects.h"
#include "shell/shell.h"

namespace shell {

// Owns the window and its web view; main thread only. The web view loads
// harbrek://localhost/index.html from the asset table, gets the bridge script and the "harbrek"
// message handler, may navigate only within the app's origin, opens web links in the desktop's
// browser instead of new windows, and saves downloads in the user's download folder.
//
// Holds its own references on the window and the view, so its signal handlers can be
// disconnected safely even after GTK destroyed the widgets (window closed); destroying the
// window calls on_closed.
class MainWindow {
public:
    struct Handlers {
        // A message the page posted (its JSON) and how to answer it; answer may be called from
        // any thread, exactly once. Only messages of the app's own page get here.
        std::function<void(std::string message_json, std::function<void(std::string envelope)> answer)> on_message;
        // A new document is replacing the page: its listeners are gone.
        std::function<void()> on_page_replaced;
        // The window was destroyed.
        std::function<void()> on_closed;
    };

    // Registers the app scheme on the default web context; do this once per process.
    static void register_app_scheme(std::span<const Asset> assets);

    MainWindow(const ShellConfig& config, bool automation, Handlers handlers);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Hands a batch of events (delivery_batch's JSON array) to the page's bridge; nothing is
    // awaited. The batch travels as an argument of one fixed function, never as script text: the
    // page neither parses nor keeps a script per batch, and output stays data.
    void deliver(const std::string& batch_json);

    // Paints the window and the web view in the colour ("#rrggbb") until the page paints itself.
    void set_background(const std::string& colour);
    // The window's and the web view's background colours now, as "#rrggbb".
    std::string window_background() const;
    std::string view_background() const;

    GtkWindow* window() const { return GTK_WINDOW(m_window.get()); }

private:
    // GTK's and WebKit's signal handlers: C code is below them, so each is noexcept and runs its
    // work through the entry guard.
    static void on_destroy(GtkWidget*, gpointer self) noexcept;
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer self) noexcept;
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) noexcept;
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) noexcept;
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept;
    static void on_view_close(WebKitWebView*, gpointer self) noexcept;
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) noexcept;
    static WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer self) noexcept;

    Handlers m_handlers;
    GObjectPtr<GtkWidget> m_window;
    GObjectPtr<WebKitUserContentManager> m_content;
    GObjectPtr<WebKitWebView> m_view;
    bool m_destroyed = false;
    bool m_view_handed_to_automation = false;
    SignalConnection m_destroy_connection;
    SignalConnection m_message_connection;
    SignalConnection m_policy_connection;
    SignalConnection m_create_connection;
    SignalConnection m_load_connection;
    SignalConnection m_close_connection;
    SignalConnection m_download_connection;
    SignalConnection m_automation_connection;
};

} // namespace shell
