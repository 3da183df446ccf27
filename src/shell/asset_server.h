// What the app scheme answers for a path: the asset it resolves to, its content type and headers.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/result.h"
#include "shell/assets.h"

namespace shell {

// The page's origin and the address the main window opens.
inline constexpr std::string_view app_scheme = "harbrek";
inline constexpr std::string_view app_origin = "harbrek://localhost";
inline constexpr std::string_view app_start_uri = "harbrek://localhost/index.html";

// The content security policy of every HTML response. Fonts and their stylesheet may come from
// the web-font service; everything else only from the app's own origin.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; img-src 'self' asset: http://asset.localhost data:; "
    "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
    "font-src 'self' https://fonts.gstatic.com; script-src 'self'";

struct AssetResponse {
    // The table path that answered (after the fallbacks).
    std::string path;
    std::string content_type;
    std::string body;
    // Every response header, Content-Type included, in the order they are sent.
    std::vector<std::pair<std::string, std::string>> headers;
};

// Resolves a request path: "" and "/" mean "/index.html"; a path that names no asset is tried
// with ".html" appended, then followed by "/index.html", and is finally answered with
// "/index.html". Fails only when the asset cannot be decoded or the table has no "/index.html".
Result<AssetResponse> serve_asset(std::span<const Asset> table, std::string_view path);

// The content type for a path, from its extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

// True for an address on the app's own origin (blob addresses the page made included).
bool is_app_origin(std::string_view uri);

} // namespace shell
