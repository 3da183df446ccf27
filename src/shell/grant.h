// The page's permission grant over the shell's own plugin commands.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace shell {

// The one window the grant is bound to.
inline constexpr std::string_view main_window_label = "main";

// Every granted command as "plugin:command", in ascending order.
std::span<const std::string_view> granted_commands();

// True when the page of the main window may call this plugin command.
bool is_granted(std::string_view plugin, std::string_view command);

// "<plugin>.<command> not allowed by the permissions of window \"main\""
std::string not_allowed_text(std::string_view plugin, std::string_view command);

// "<plugin>.<command> is not available": granted, but not something this shell does.
std::string not_available_text(std::string_view plugin, std::string_view command);

} // namespace shell
