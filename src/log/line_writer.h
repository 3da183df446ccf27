// LineWriter and Colour: where finished log lines go and whether their level is coloured.
#pragma once

#include <functional>
#include <string_view>

namespace logging {

enum class Colour { On, Off };

// Receives one finished line at a time, without its line break.
using LineWriter = std::function<void(std::string_view line)>;

} // namespace logging
