// Redaction of the secret values the program itself sent on one call (a provider's API key, the
// values of an MCP server's environment). The detectors cannot know them: a peer that repeats one in
// its answer would otherwise get it into an error text that is stored or shown.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace services::ai::redact {

// What stands in place of a provider's key and of an MCP environment value.
inline constexpr std::string_view api_key_marker = "[redacted:api_key]";
inline constexpr std::string_view mcp_env_marker = "[redacted:mcp_env]";

// The text with every occurrence of each value replaced by the marker, in one pass from the left:
// where two values start at one place the longer is replaced, and a marker is never searched
// again. Empty values are ignored. Never fails.
std::string redact_values(std::string_view text, std::span<const std::string> values, std::string_view marker);

} // namespace services::ai::redact
