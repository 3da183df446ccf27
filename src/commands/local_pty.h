// The local terminal commands: local_pty_open, local_pty_write, local_pty_resize, local_pty_close
// and local_pty_list, all answered on the main thread.
#pragma once

#include "commands/context.h"

namespace commands::local_pty {

Reply local_pty_open(const Context& context);
Reply local_pty_write(const Context& context);
Reply local_pty_resize(const Context& context);
Reply local_pty_close(const Context& context);
Reply local_pty_list(const Context& context);

// The bytes typed into a terminal: a text that begins with "base64:" carries Base64 after the
// prefix, decoded leniently (white space, "=" and other characters outside the alphabet are
// skipped, leftover bits dropped); any other text is sent as its own UTF-8 bytes, so keystrokes
// that happen to look like Base64 ("date", "exit") arrive as typed.

} // namespace commands::local_pty
