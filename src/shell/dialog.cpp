// dialog:open on GtkFileChooserNative (the desktop portal's dialog where there is one).
#include "shell/dialog.h"

#include <expected>
#include <optional>
#include <utility>

#include "runtime/entry_guard.h"
#include "shell/bridge.h"
#include "json/json.h"

namespace shell {

namespace {

struct OpenRequest {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
};

// The request, or the reason it cannot be read.
std::expected<OpenRequest, std::string> read_request(const std::string& args_json) {
    auto args = json::parse(args_json);
    if (!args)
        return std::unexpected(args.error().message);
    if (!args->is_object())
        return std::unexpected("the options are an object");
    OpenRequest request;
    json::ObjectReader reader(*args, "OpenDialogOptions");
    reader.defaulted_field("directory", request.directory);
    reader.defaulted_field("multiple", request.multiple);
    reader.optional_field("title", request.title);
    reader.optional_field("defaultPath", request.default_path);
    auto read = reader.finish(std::move(request));
    if (!read)
        return std::unexpected(read.error().message);
    return std::move(*read);
}

// What the dialog's response handler needs; freed with the dialog.
struct OpenDialog {
    Reply reply;
    bool multiple;
};

void delete_open_dialog(gpointer dialog, GClosure*) noexcept {
    delete static_cast<OpenDialog*>(dialog);
}

// The files chosen, as the dialog's answer (null when none was).
std::string chosen_json(GtkNativeDialog* native, gint response, const OpenDialog& dialog) {
    json::Value chosen = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
        json::Value paths = json::Value::array();
        for (GSList* file = files; file != nullptr; file = file->next)
            paths.push_back(static_cast<const char*>(file->data));
        g_slist_free_full(files, g_free);
        if (dialog.multiple)
            chosen = std::move(paths);
        else if (!paths.empty())
            chosen = paths.front();
    }
    return json::write(chosen);
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) noexcept {
    auto* dialog = static_cast<OpenDialog*>(data);
    // The page waits for the answer: a throw (logged by the guard) answers with the guard's error.
    const bool answered = runtime::guard("file dialog response", [&] {
        dialog->reply(true, chosen_json(native, response, *dialog));
    });
    if (!answered)
        runtime::guard("file dialog response", [&] {
            dialog->reply(false, json_text(runtime::escaped_exception_error().message));
        });
    // The reference taken when the dialog was shown; the emission keeps it alive until it returns.
    g_object_unref(native);
}

} // namespace

void open_dialog(GtkWindow* parent, const std::string& args_json, Reply reply) {
    auto request = read_request(args_json);
    if (!request)
        return reply(false, json_text("invalid args for dialog.open: " + request.error()));

    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        request->title ? request->title->c_str() : nullptr, parent,
        request->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, request->multiple);
    if (request->default_path) {
        const char* path = request->default_path->c_str();
        if (g_file_test(path, G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(chooser, path);
        else
            gtk_file_chooser_set_filename(chooser, path);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    g_signal_connect_data(native, "response", G_CALLBACK(on_response),
                          new OpenDialog{std::move(reply), request->multiple}, delete_open_dialog, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

} // namespace shell
