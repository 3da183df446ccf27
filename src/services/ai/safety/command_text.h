// What may be typed into a terminal as a command. The shell's line editor acts on control bytes
// before the shell reads the line: DEL and BS erase what came before, TAB completes, CR and LF end
// the line, ESC starts a key sequence. A command holding one runs as something other than the text
// that was classified and approved, so such a command is never typed.
#pragma once

#include <string_view>

namespace services::ai::command_text {

// True when some byte of the text is a C0 control (0x00 to 0x1F: NUL, BS, TAB, LF, CR and ESC among
// them) or DEL (0x7F). Bytes of UTF-8 sequences are never either.
bool holds_control_byte(std::string_view text);

} // namespace services::ai::command_text
