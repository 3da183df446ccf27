// The log target of the SSH client's code: connects, session loops, one-shot commands, uploads.
#pragma once

#include <string_view>

namespace services::ssh::client {

inline constexpr std::string_view log_target = "harbrek_terminal_lib::services::ssh::client";

} // namespace services::ssh::client
