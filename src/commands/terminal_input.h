// The input rule of the terminal write commands (ssh_write, local_pty_write).
#pragma once

#include <string>
#include <string_view>

namespace commands {

// Text that starts with "base64:" is the Base64 of the bytes to write (characters outside the
// alphabet are skipped); anything else is written as its own UTF-8 text: the page sends raw
// keystrokes, and "date" must reach the shell as four letters.
std::string decode_terminal_input(std::string_view data);

} // namespace commands
