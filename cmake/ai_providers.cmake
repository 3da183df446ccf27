# The AI providers' API hosts, chosen when the program is built. Tests aim the providers at a
# loopback peer through the endpoints record instead; these are only the defaults.
#
# The settings are compiled into the generated header "services/ai/providers/build_endpoints.h",
# which the target harbrek_ai_endpoints puts on the include path.
include_guard(GLOBAL)

set(HARBREK_AI_OPENAI_BASE "https://api.openai.com" CACHE STRING "OpenAI API base (https only)")
set(HARBREK_AI_ANTHROPIC_BASE "https://api.anthropic.com" CACHE STRING "Anthropic API base (https only)")
set(HARBREK_AI_GEMINI_BASE "https://generativelanguage.googleapis.com" CACHE STRING "Google Gemini API base (https only)")
set(HARBREK_AI_OPENROUTER_BASE "https://openrouter.ai" CACHE STRING "OpenRouter base (https only; the API is under /api/v1)")

foreach(base HARBREK_AI_OPENAI_BASE HARBREK_AI_ANTHROPIC_BASE HARBREK_AI_GEMINI_BASE HARBREK_AI_OPENROUTER_BASE)
  if(NOT ${base} MATCHES "^https://[^/?#]+$")
    message(FATAL_ERROR "${base} must be an https URL without a path: ${${base}}")
  endif()
endforeach()

set(HARBREK_AI_ENDPOINTS_DIR ${CMAKE_BINARY_DIR}/generated/ai_endpoints)
file(CONFIGURE OUTPUT ${HARBREK_AI_ENDPOINTS_DIR}/services/ai/providers/build_endpoints.h @ONLY CONTENT
[=[// The AI providers' API hosts chosen when this program was built (written by cmake/ai_providers.cmake).
#pragma once

#include <string_view>

namespace services::ai::providers::build {

inline constexpr std::string_view openai_base = "@HARBREK_AI_OPENAI_BASE@";
inline constexpr std::string_view anthropic_base = "@HARBREK_AI_ANTHROPIC_BASE@";
inline constexpr std::string_view gemini_base = "@HARBREK_AI_GEMINI_BASE@";
inline constexpr std::string_view openrouter_base = "@HARBREK_AI_OPENROUTER_BASE@";

} // namespace services::ai::providers::build
]=])

add_library(harbrek_ai_endpoints INTERFACE)
target_include_directories(harbrek_ai_endpoints INTERFACE ${HARBREK_AI_ENDPOINTS_DIR})
