// The grant table: 99 plugin commands, looked up by binary search.
#include "shell/grant.h"

#include <algorithm>
#include <array>

namespace shell {

namespace {

// Sorted; the test checks the order and the count.
constexpr std::array<std::string_view, 99> grant{
    "application:identifier",
    "application:listen",
    "application:name",
    "application:package_kind",
    "application:shell_version",
    "application:supports_multiple_windows",
    "application:unlisten",
    "application:version",
    "dialog:open",
    "event:emit",
    "event:emit_to",
    "event:listen",
    "event:unlisten",
    "image:from_bytes",
    "image:from_path",
    "image:new",
    "image:rgba",
    "image:size",
    "menu:append",
    "menu:create_default",
    "menu:get",
    "menu:insert",
    "menu:is_checked",
    "menu:is_enabled",
    "menu:items",
    "menu:new",
    "menu:popup",
    "menu:prepend",
    "menu:remove",
    "menu:remove_at",
    "menu:set_accelerator",
    "menu:set_as_app_menu",
    "menu:set_as_help_menu_for_nsapp",
    "menu:set_as_window_menu",
    "menu:set_as_windows_menu_for_nsapp",
    "menu:set_checked",
    "menu:set_enabled",
    "menu:set_icon",
    "menu:set_text",
    "menu:text",
    "path:basename",
    "path:dirname",
    "path:extname",
    "path:is_absolute",
    "path:join",
    "path:normalize",
    "path:resolve",
    "path:resolve_directory",
    "process:exit",
    "process:restart",
    "resources:close",
    "tray:get_by_id",
    "tray:new",
    "tray:remove_by_id",
    "tray:set_icon",
    "tray:set_icon_as_template",
    "tray:set_icon_with_as_template",
    "tray:set_menu",
    "tray:set_show_menu_on_left_click",
    "tray:set_temp_dir_path",
    "tray:set_title",
    "tray:set_tooltip",
    "tray:set_visible",
    "updater:check",
    "updater:download",
    "updater:download_and_install",
    "updater:install",
    "webview:get_all_webviews",
    "webview:internal_toggle_devtools",
    "webview:webview_position",
    "webview:webview_size",
    "window:activity_name",
    "window:available_monitors",
    "window:current_monitor",
    "window:cursor_position",
    "window:get_all_windows",
    "window:inner_position",
    "window:inner_size",
    "window:is_always_on_top",
    "window:is_closable",
    "window:is_decorated",
    "window:is_enabled",
    "window:is_focused",
    "window:is_fullscreen",
    "window:is_maximizable",
    "window:is_maximized",
    "window:is_minimizable",
    "window:is_minimized",
    "window:is_resizable",
    "window:is_visible",
    "window:monitor_from_point",
    "window:outer_position",
    "window:outer_size",
    "window:primary_monitor",
    "window:scale_factor",
    "window:scene_identifier",
    "window:theme",
    "window:title",
    "window:toggle_maximize",
};

} // namespace

std::span<const std::string_view> granted_commands() {
    // The span points into the constant table, which lives as long as the program, so callers may
    // keep it and nothing is copied.
    return grant;
}

// The match is exact and case-sensitive. Plugin "menu" with command "new" becomes the key
// "menu:new", which is listed; "Menu" with "new" is refused, and so is an empty plugin or command,
// since no entry starts or ends with the colon.
bool is_granted(std::string_view plugin, std::string_view command) {
    std::string key;
    key.reserve(plugin.size() + 1 + command.size());
    key.append(plugin).append(":").append(command);
    // Binary search relies on the table's ascending byte order. An entry added out of place may
    // not be found, and its command would then be refused although it is listed. Note that '_'
    // sorts before the lower-case letters, and that a name comes before its own extensions, as
    // "menu:remove" before "menu:remove_at".
    return std::binary_search(grant.begin(), grant.end(), std::string_view(key));
}

// The message joins the names with a dot where the table's keys use a colon: "window" and "close"
// give: window.close not allowed by the permissions of window "main". The names are copied in as
// they came, listed or not.
std::string not_allowed_text(std::string_view plugin, std::string_view command) {
    std::string text;
    text.append(plugin).append(".").append(command).append(" not allowed by the permissions of window \"");
    text.append(main_window_label).append("\"");
    return text;
}

// This has the same dotted form but names no window, because the grant is not what stands in the
// way. It does not consult the table, so the caller has to check is_granted first to choose
// between the two texts.
std::string not_available_text(std::string_view plugin, std::string_view command) {
    std::string text;
    text.append(plugin).append(".").append(command).append(" is not available");
    return text;
}

} // namespace shell
