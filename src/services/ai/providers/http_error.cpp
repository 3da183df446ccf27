// The status mapping and the body cut.
#include "services/ai/providers/http_error.h"

#include "net/status.h"
#include "json/utf8.h"

namespace services::ai::providers::http_error {

// Words a failed HTTP response for the user. provider_http_error looks for known conditions first
// and quotes the body, cut by truncate_body, only when none fits.
std::string truncate_body(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return std::string(text);
    return std::string(json::first_bytes(text, max_bytes)) + "\u2026";
}

AppError provider_http_error(std::string_view provider, long status, std::string_view body) {
    // The lowered copy serves the searches alone; the quoted body keeps its case.
    std::string lower(body);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string name(provider);
    // Tested first, so a 429 or 503 whose body says "overloaded" gets this text, not the ones
    // below.
    if (status == 529 || lower.find("overloaded") != std::string::npos)
        return AppError::setup(name + " is temporarily overloaded. Wait a few seconds and try again, or switch to a "
                                      "lighter model (e.g. Haiku) in Settings.");
    if (status == 429 || lower.find("rate limit") != std::string::npos)
        return AppError::setup(name + " rate limit reached. Wait a moment or check your account quota.");
    // Reached only when the body names neither an overload nor a rate limit.
    if (status == 502 || status == 503)
        return AppError::setup(name + " is temporarily unavailable (" + std::to_string(status) +
                               "). Try again shortly.");
    return AppError::setup(name + " returned " + net::status_text(status) + ": " +
                           truncate_body(body, error_body_max_bytes));
}

} // namespace services::ai::providers::http_error
