// The main window on GTK 3 and WebKitGTK 4.1: the app scheme, the bridge's transport, the
// navigation lock, external links, downloads and WebDriver automation.
#include "shell/main_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libsoup/soup.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "app_identity.h"
#include "log/log.h"
#include "process/child.h"
#include "runtime/runtime.h"
#include "shell/asset_server.h"
#include "shell/bridge.h"
#include "shell/bridge_script.h"
#include "shell/downloads.h"
#include "shell/graphics.h"

namespace shell {

namespace {

constexpr std::string_view log_target = "harbrek_terminal_lib::shell";

// GLib keeps the pointer it is given for a static string, so this has to be a literal and not a
// temporary.
GQuark scheme_error_quark() {
    return g_quark_from_static_string("harbrek-scheme-error");
}

void delete_string(gpointer text) noexcept {
    delete static_cast<std::string*>(text);
}

// This frees only the heap copy of the span. The assets it points at are not owned here and must
// outlive the scheme's registration.
void delete_assets(gpointer table) noexcept {
    delete static_cast<std::span<const Asset>*>(table);
}

// The request takes its own copy of the error, so the one made here is freed in either case.
void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(scheme_error_quark(), 1, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Runs inside on_scheme_request's guard. Each path through it finishes the request exactly once,
// either with an error or with a complete response. A null path is looked up as the empty string.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer table) {
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    auto response = serve_asset(*static_cast<std::span<const Asset>*>(table), path != nullptr ? path : "");
    if (!response) {
        logging::error(log_target, "page file could not be served", {{"error", response.error().message}});
        finish_with_error(request, response.error().message);
        return;
    }
    // The body moves to the heap because WebKit reads the stream after this function has returned.
    // The GBytes points straight into the string and deletes it through delete_string when its
    // last reference goes, so the text is not copied again.
    auto* body = new std::string(std::move(response->body));
    const auto length = static_cast<gint64>(body->size());
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), delete_string, body);
    GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes)};
    // The stream holds its own reference to the bytes, so dropping this one leaves the stream as
    // the owner of the body.
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> answer{webkit_uri_scheme_response_new(stream.get(), length)};
    webkit_uri_scheme_response_set_status(answer.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(answer.get(), response->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response->headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// WebKit waits for an answer to every request: one that threw is answered with the guard's error.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer table) noexcept {
    if (runtime::guard("app scheme request", [&] { serve_scheme_request(request, table); }))
        return;
    runtime::guard("app scheme request", [&] { finish_with_error(request, runtime::escaped_exception_error().message); });
}

// A reply the page waits for. Answered on the main thread whichever thread calls answer(); the
// WebKit objects are released on the main thread as well.
class PendingReply : public std::enable_shared_from_this<PendingReply> {
public:
    // Takes its own references to both objects, because the answer may come long after the signal
    // handler has returned. Objects of this class must be held by a shared_ptr, as answer() calls
    // shared_from_this().
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}

    ~PendingReply() {
        if (m_reply == nullptr)
            return;
        // Reached with a reply still held only if no answer was delivered. The raw pointers are
        // captured by value and not through this, which is gone by the time the posted function
        // runs.
        post_to_ui([reply = m_reply, context = m_context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Any thread; only the first call counts.
    void answer(std::string envelope) {
        // The exchange is atomic, so of two threads answering at once exactly one sees false and
        // goes on. The flag is set before posting, so a second answer is dropped even while the
        // first still waits in the main loop's queue.
        if (m_answered.exchange(true))
            return;
        // The captured shared_ptr keeps this object alive until the main thread has run the
        // function, even if the caller drops its own copy at once.
        post_to_ui([self = shared_from_this(), envelope = std::move(envelope)] { self->answer_here(envelope); });
    }

private:
    void answer_here(const std::string& envelope) {
        JSCValue* value = jsc_value_new_string(m_context, envelope.c_str());
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
        // Setting m_reply to null tells the destructor that both references are already released.
        // It tests only m_reply, so the context must be released here too and nowhere in between.
        webkit_script_message_reply_unref(std::exchange(m_reply, nullptr));
        g_object_unref(m_context);
    }

    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    std::atomic<bool> m_answered{false};
};

// The folder downloads go to, created when missing.
std::string download_folder() {
    // GLib owns this string, so it is not freed. It is null when the desktop has no download
    // folder configured, and then "Downloads" under the home folder is used.
    const gchar* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::string folder = special != nullptr ? special : std::string(g_get_home_dir()) + "/Downloads";
    g_mkdir_with_parents(folder.c_str(), 0700);
    return folder;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer) noexcept {
    // A throw leaves the choice to WebKit.
    gboolean decided = FALSE;
    runtime::guard("download destination", [&] {
        const std::filesystem::path destination = download_destination(download_folder(), suggested_name);
        GCharPtr uri{g_filename_to_uri(destination.c_str(), nullptr, nullptr)};
        // The name was free when download_destination looked, but another program may create that
        // file before WebKit does. With overwriting off, the download then fails instead of
        // replacing the file.
        webkit_download_set_allow_overwrite(download, FALSE);
        webkit_download_set_destination(download, uri.get());
        logging::info(log_target, "download started");
        // Set last, so a throw in any earlier step still returns FALSE.
        decided = TRUE;
    });
    return decided;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) noexcept {
    // The choice of a file is a signal of the single download, so it is connected anew for each
    // one. The handler uses no window state and gets no pointer to the window, so it needs no
    // SignalConnection.
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

// Runs xdg-open from PATH on the address, no shell in between, and waits on the runtime until
// it has exited (a browser it started stays open).
runtime::Task<void> open_with_desktop(std::string uri) {
    // The address is a parameter by value because the coroutine goes on after its caller has
    // returned; a reference could dangle. It is one element of argv, so spaces, quotes or "&" in
    // it need no escaping.
    auto opener = process::Child::spawn({.argv = {"xdg-open", std::move(uri)}, .reader_name = "xdg-open"});
    if (!opener) {
        logging::warn(log_target, "could not open a link", {{"error", opener.error().message}});
        co_return;
    }
    // Waiting here keeps the child object alive in the coroutine's frame until the process has
    // ended. The exit status is not looked at.
    co_await opener->exit_async();
}

// Web links go to the desktop's browser.
void open_externally(const std::string& uri) {
    runtime::spawn(open_with_desktop(uri));
}

// Returns a reference the caller must release, or null for empty or unreadable data, in which case
// the window simply gets no icon.
GdkPixbuf* decode_icon(std::span<const unsigned char> png) {
    if (png.empty())
        return nullptr;
    GObjectPtr<GdkPixbufLoader> loader{gdk_pixbuf_loader_new_with_type("png", nullptr)};
    // The loader must be closed before its image is taken, since closing is what reports data that
    // ends too early.
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr))
        return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    // The loader owns the image and is released on return, so the image needs a reference of its
    // own to survive it.
    return pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

void destroy_window_of(WebKitWebView*, gpointer window) noexcept {
    gtk_widget_destroy(GTK_WIDGET(window));
}

// "1.2.0" as numbers, for the automation session's application info.
std::array<guint64, 3> version_parts(std::string_view version) {
    std::array<guint64, 3> parts{};
    for (guint64& part : parts) {
        const auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), part);
        if (error != std::errc{})
            break;
        version.remove_prefix(static_cast<std::size_t>(end - version.data()));
        if (version.starts_with('.'))
            version.remove_prefix(1);
    }
    return parts;
}

} // namespace

// Uses the default context, the same one the window's view gets because it names no other. WebKit
// owns the copied span and frees it through delete_assets.
void MainWindow::register_app_scheme(std::span<const Asset> assets) {
    WebKitWebContext* context = webkit_web_context_get_default();
    const std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                           new std::span<const Asset>(assets), delete_assets);
    // Secure and CORS-enabled: module scripts with "crossorigin" and fetch need both.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// GTK owns a toplevel window and lets go of it on destroy, so the constructor takes an extra
// reference. That keeps m_window a valid object after the user has closed it, which the destructor
// and the signal connections depend on.
MainWindow::MainWindow(const ShellConfig& config, bool automation, Handlers handlers)
    : m_handlers(std::move(handlers)), m_window(GTK_WIDGET(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL)))),
      m_content(webkit_user_content_manager_new()) {
    GtkWindow* window = GTK_WINDOW(m_window.get());
    m_destroy_connection.reset(window, g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this));
    const WindowConfig& window_config = config.main_window;
    gtk_window_set_role(window, window_config.label.c_str());
    gtk_window_set_title(window, window_config.title.c_str());
    gtk_window_set_default_size(window, window_config.width, window_config.height);
    GdkGeometry hints{};
    hints.min_width = window_config.min_width;
    hints.min_height = window_config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (GdkPixbuf* icon = decode_icon(config.icon_png)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }

    // The bridge: the script in the top frame only, the handler in the page's own world. Where
    // only software rendering draws, the page is told so.
    const auto add_script = [this](std::string_view source) {
        // The API wants text ending in a null character, which a string_view does not promise, so
        // the source is copied into a string first. The manager keeps its own reference to the
        // script.
        WebKitUserScript* script =
            webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content.get(), script);
        webkit_user_script_unref(script);
    };
    // Scripts are added to the content manager before the view exists, so the very first page
    // already has the bridge when its own scripts start.
    add_script(bridge_script);
    // Read once and used twice: for the script that tells the page and for the view's drawing
    // policy below. Both must agree, or the page would choose a way of drawing the view does not
    // offer.
    const bool software_graphics = software_graphics_only(read_graphics_machine());
    if (software_graphics)
        add_script(software_graphics_script);
    const std::string handler_name(message_handler_name);
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content.get(), handler_name.c_str(),
                                                                           nullptr);
    m_message_connection.reset(m_content.get(),
                               g_signal_connect(m_content.get(),
                                                ("script-message-with-reply-received::" + handler_name).c_str(),
                                                G_CALLBACK(on_script_message), this));

    WebKitWebContext* context = webkit_web_context_get_default();
    // Downloads are announced on the context, not on the view. The default context outlives this
    // window, so the connection is kept and dropped with it.
    m_download_connection.reset(
        context, g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr));
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        m_automation_connection.reset(
            context, g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this));
    }

    // Under automation the session takes this very view (on_create_automation_view), which
    // WebKit allows only for a view created as controlled by automation.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", m_content.get(),
                                              "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    // A new widget has a floating reference, which this turns into one owned by m_view. The
    // container takes another when the view is added, so the view outlasts a destroyed window
    // until m_view lets go.
    m_view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
    WebKitSettings* settings = webkit_web_view_get_settings(m_view.get());
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (software_graphics) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        logging::info(log_target, "drawing without compositing: no GPU driver here");
    }
    // WebKitGTK binds no zoom keys itself, so leaving them off means adding none.
    m_policy_connection.reset(view, g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this));
    m_create_connection.reset(view, g_signal_connect(view, "create", G_CALLBACK(on_create), this));
    m_load_connection.reset(view, g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this));
    if (automation)
        m_close_connection.reset(view, g_signal_connect(view, "close", G_CALLBACK(on_view_close), this));

    gtk_container_add(GTK_CONTAINER(window), view);
    // Loading starts only after every handler is connected, so the first navigation already passes
    // on_decide_policy and the first commit reaches on_load_changed.
    webkit_web_view_load_uri(m_view.get(), std::string(app_start_uri).c_str());
    gtk_widget_show_all(m_window.get());
    gtk_window_present(window);
}

namespace {

// Alpha is dropped. Each part is clamped to 0..1 and rounded, so 0.5 becomes 127.5, then 128,
// written "80". Clamping also keeps each part to two digits, so the text fits the eight bytes with
// its final null.
std::string hex_colour(const GdkRGBA& colour) {
    const auto byte = [](double part) { return static_cast<unsigned>(std::lround(std::clamp(part, 0.0, 1.0) * 255)); };
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(colour.red), byte(colour.green), byte(colour.blue));
    return text;
}

// Decides a navigation of the view: TRUE when it was ignored.
gboolean decide_navigation(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri != nullptr ? uri : "";
    // The page stays on its own origin; a dropped file or a stray link does not replace it.
    if (is_app_origin(target) || target == "about:blank")
        return FALSE;
    logging::info(log_target, "navigation away from the app ignored");
    // Ignoring the decision settles it, and the caller must then return TRUE so WebKit does not
    // apply its default. FALSE leaves the decision untouched and the navigation goes ahead.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

} // namespace

void MainWindow::set_background(const std::string& colour) {
    GdkRGBA parsed{};
    // Text that is not a colour changes nothing. The check comes first because the same text is
    // pasted into the style sheet below.
    if (!gdk_rgba_parse(&parsed, colour.c_str()))
        return;
    // The view and the window are coloured separately: the window's own background shows wherever
    // the view does not cover it.
    webkit_web_view_set_background_color(m_view.get(), &parsed);
    GtkCssProvider* provider = gtk_css_provider_new();
    const std::string css = "window { background-color: " + colour + "; }";
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_window.get()), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

std::string MainWindow::window_background() const {
    GdkRGBA* colour = nullptr;
    // GTK hands out a copy of the colour, which has to be freed here. The result is empty when the
    // style gives none.
    gtk_style_context_get(gtk_widget_get_style_context(m_window.get()), GTK_STATE_FLAG_NORMAL, "background-color",
                          &colour, nullptr);
    if (colour == nullptr)
        return {};
    std::string text = hex_colour(*colour);
    gdk_rgba_free(colour);
    return text;
}

std::string MainWindow::view_background() const {
    GdkRGBA colour{};
    webkit_web_view_get_background_color(m_view.get(), &colour);
    return hex_colour(colour);
}

MainWindow::~MainWindow() {
    // Handlers are cut off before the window is destroyed. Otherwise gtk_widget_destroy would emit
    // "destroy" and run on_destroy, and with it on_closed, on an object that is already being torn
    // down.
    m_destroy_connection.disconnect();
    m_message_connection.disconnect();
    m_policy_connection.disconnect();
    m_create_connection.disconnect();
    m_load_connection.disconnect();
    m_close_connection.disconnect();
    m_download_connection.disconnect();
    m_automation_connection.disconnect();
    // When the user or WebDriver closed the window, it was destroyed then, and only the references
    // held by the members remain to be released.
    if (!m_destroyed)
        gtk_widget_destroy(m_window.get());
}

void MainWindow::deliver(const std::string& batch_json) {
    // Payload writers write valid UTF-8 only, as a GVariant string must be.
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // The batch travels as an argument, not as part of the script's source, so quotes and line
    // breaks in it need no escaping. The dictionary takes over the new string's floating
    // reference.
    g_variant_dict_insert_value(&arguments, "batch", g_variant_new_string(batch_json.c_str()));
    // The body's length is passed explicitly. No callback is given, so nobody learns whether the
    // page ran the function, and batches are not held back for one another here.
    webkit_web_view_call_async_javascript_function(m_view.get(), delivery_function_body.data(),
                                                   static_cast<gssize>(delivery_function_body.size()),
                                                   g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) noexcept {
    auto* main_window = static_cast<MainWindow*>(self);
    // Set before on_closed runs, so whatever that handler does, including deleting this object,
    // sees the window as gone and does not destroy it twice.
    main_window->m_destroyed = true;
    if (main_window->m_handlers.on_closed)
        runtime::guard("main window closed", main_window->m_handlers.on_closed);
}

gboolean MainWindow::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                       gpointer self) noexcept {
    auto* main_window = static_cast<MainWindow*>(self);
    // Declared outside the guarded function so that the error path below can still answer after a
    // throw. It stays empty only if making the reply object itself failed.
    std::shared_ptr<PendingReply> pending;
    const bool handled = runtime::guard("bridge message", [&] {
        pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
        auto answer = [pending](std::string envelope) { pending->answer(std::move(envelope)); };

        // Only the app's own page may call: the view could be showing something else only through
        // a bug elsewhere, and then nothing is dispatched.
        const gchar* uri = webkit_web_view_get_uri(main_window->m_view.get());
        if (uri == nullptr || !is_app_origin(uri)) {
            logging::warn(log_target, "bridge message from a page outside the app refused");
            answer(envelope(false, json_text("The desktop bridge answers only the app's own page.")));
            return;
        }
        // A message that has no JSON form, such as undefined, gives null and is passed on as empty
        // text, so on_message has to cope with that. The answer function may be kept and called
        // later from another thread.
        GCharPtr message_json{jsc_value_to_json(message, 0)};
        main_window->m_handlers.on_message(message_json ? message_json.get() : "", std::move(answer));
    });
    if (handled || !pending)
        return TRUE;
    // The page waits for every reply: a message whose handling threw is answered as a command
    // handler that threw is (only the first answer counts).
    runtime::guard("bridge message",
                   [&] { pending->answer(envelope(false, runtime::escaped_exception_error().to_json())); });
    // TRUE tells WebKit that the reply is taken care of, though it usually arrives after this
    // handler has returned.
    return TRUE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) noexcept {
    // Only navigations within the view are judged here. For new windows and responses FALSE leaves
    // WebKit's default, and a new window then arrives at on_create.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    gboolean decided = FALSE;
    if (runtime::guard("navigation policy", [&] { decided = decide_navigation(decision); }))
        return decided;
    // The page stays where it is when the decision could not be made.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) noexcept {
    runtime::guard("new window request", [&] {
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string target = uri != nullptr ? uri : "";
        // Only web addresses leave the app; others, such as "file:" or "mailto:", are dropped
        // without a message. The prefix also means the argument can never start with a dash and be
        // taken by xdg-open for an option.
        if (target.starts_with("https://") || target.starts_with("http://"))
            open_externally(target);
    });
    // Null means that no view is created for the request, whether or not the link was opened
    // elsewhere.
    return nullptr;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept {
    auto* main_window = static_cast<MainWindow*>(self);
    // Commit is the moment the new document takes the old one's place, so the old page's listeners
    // and pending calls are gone. It happens for the first load and for reloads too, so the
    // handler must accept being called with nothing to clean up.
    if (event == WEBKIT_LOAD_COMMITTED && main_window->m_handlers.on_page_replaced)
        runtime::guard("page replaced", main_window->m_handlers.on_page_replaced);
}

void MainWindow::on_view_close(WebKitWebView*, gpointer self) noexcept {
    // Destroying the window emits "destroy", so a close from the page side ends in on_destroy and
    // on_closed just like a close by the user.
    gtk_widget_destroy(static_cast<MainWindow*>(self)->m_window.get());
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) noexcept {
    runtime::guard("automation session start", [&] {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, std::string(identity::product_name).c_str());
        const auto [major, minor, micro] = version_parts(identity::version);
        webkit_application_info_set_version(info, major, minor, micro);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // The session asks for its views through this signal, so it has to be connected before the
        // first one is requested.
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), self);
        logging::info(log_target, "automation session started");
    });
}

WebKitWebView* MainWindow::on_create_automation_view(WebKitAutomationSession*, gpointer self) noexcept {
    auto* main_window = static_cast<MainWindow*>(self);
    // The main view is handed out once, to the first request, so WebDriver drives the real app
    // page. Later requests, or one after the window was closed, get a new view.
    if (!main_window->m_view_handed_to_automation && !main_window->m_destroyed) {
        main_window->m_view_handed_to_automation = true;
        return main_window->m_view.get();
    }
    // Another browsing context: a plain view in a window of its own, gone when WebDriver closes it.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // This view gets no content manager from the main window, so neither the bridge script nor its
    // message handler exists in it.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "is-controlled-by-automation", TRUE, nullptr));
    g_signal_connect(view, "close", G_CALLBACK(destroy_window_of), window);
    // The container takes the view's floating reference, so destroying the window on "close"
    // releases the view as well and no member has to track either.
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    return WEBKIT_WEB_VIEW(view);
}

} // namespace shell
