// Entry points for tests: install the logger into a caller's writer, and remove it again.
#pragma once

#include <string_view>

#include "log/line_writer.h"

namespace logging::test_hooks {

// Like logging::install, but with the filter text and the colour choice given here (an invalid
// filter text still falls back to the default filter) and every line handed to the writer.
// Returns false when a logger is already installed.
bool install(LineWriter writer, std::string_view filter_text, Colour colour);

// Removes the installed logger, if any. No other thread may be logging meanwhile.
void reset();

} // namespace logging::test_hooks
