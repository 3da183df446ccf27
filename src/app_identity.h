// The program's identity, fixed at build time.
#pragma once

#include <string_view>

namespace identity {

inline constexpr std::string_view product_name = "Harbrek Terminal";
inline constexpr std::string_view version = "1.2.0";
inline constexpr std::string_view identifier = "com.harbrekterminal.desktop";
inline constexpr std::string_view description = "A local-first, open-source SSH terminal for desktop";
inline constexpr std::string_view package_name = "harbrek-terminal";

} // namespace identity
