// The dangerous-command classifier: how much harm a shell command can do, judged from two fixed
// lists of patterns (destructive commands, and commands that need privileges or change the system).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace services::ai::dangerous {

// Danger levels given by classify.
inline constexpr std::uint8_t harmless = 0;
inline constexpr std::uint8_t elevated = 1;
inline constexpr std::uint8_t destructive = 2;

// 2 when a destructive pattern matches anywhere in the command, else 1 when an elevated one does,
// else 0. The text is searched as given: not trimmed, lower-cased or split into lines. Safe from
// any thread; each list is built on its first use. Never fails.
std::uint8_t classify(std::string_view command);

// The explanation of classify's level: one text for a destructive or an elevated command, none
// for a harmless one.
std::vector<std::string> reasons(std::string_view command);

} // namespace services::ai::dangerous
