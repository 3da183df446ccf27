// The native open dialog behind dialog:open. Shell-private (GTK types).
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "shell/reply.h"

namespace shell {

// Shows a native open dialog over parent without blocking the loop. args_json:
// {directory: bool, multiple: bool, title?: string, defaultPath?: string}. Replies with the
// chosen path, an array of paths when multiple, or null when cancelled. Main thread.
void open_dialog(GtkWindow* parent, const std::string& args_json, Reply reply);

} // namespace shell
