// Failure texts built from a provider's HTTP response: the status mapping, and the one cut of a
// long response body for an error message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace services::ai::providers::http_error {

// The cut every provider applies to a quoted response body.
inline constexpr std::size_t error_body_max_bytes = 240;

// The text when it is at most max_bytes long; otherwise its first max_bytes bytes, moved back to
// the start of a character, followed by "…" (so up to three bytes longer than max_bytes).
std::string truncate_body(std::string_view text, std::size_t max_bytes);

// SETUP, worded for a failed status: an overload (529, or a body naming "overloaded"), a rate limit
// (429, or a body naming "rate limit"), a temporary outage (502, 503), else "<provider> returned
// <status text>: <body cut to 240 bytes>". The body is matched in ASCII lower case.
AppError provider_http_error(std::string_view provider, long status, std::string_view body);

} // namespace services::ai::providers::http_error
