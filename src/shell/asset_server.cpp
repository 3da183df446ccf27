// The app scheme's serving rules over the embedded asset table.
#include "shell/asset_server.h"

#include <array>

namespace shell {

namespace {

struct ExtensionType {
    std::string_view extension;
    std::string_view content_type;
};

constexpr std::array<ExtensionType, 7> content_types{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".json", "application/json"},
    {".woff2", "font/woff2"},
}};

// The table path a request path resolves to, or nullptr when not even "/index.html" exists.
const Asset* resolve(std::span<const Asset> table, std::string_view request_path) {
    std::string path;
    if (!request_path.starts_with('/'))
        path = "/";
    path.append(request_path);
    if (path == "/")
        path = "/index.html";
    if (const Asset* exact = find_asset(table, path))
        return exact;
    while (path.size() > 1 && path.ends_with('/'))
        path.pop_back();
    if (const Asset* page = find_asset(table, path + ".html"))
        return page;
    if (const Asset* folder_page = find_asset(table, path + "/index.html"))
        return folder_page;
    return find_asset(table, "/index.html");
}

} // namespace

std::string_view content_type_for(std::string_view path) {
    const std::string_view name = path.substr(path.find_last_of('/') + 1);
    for (const ExtensionType& known : content_types)
        if (name.ends_with(known.extension))
            return known.content_type;
    return "application/octet-stream";
}

Result<AssetResponse> serve_asset(std::span<const Asset> table, std::string_view path) {
    const Asset* asset = resolve(table, path);
    if (asset == nullptr)
        return std::unexpected(AppError::setup("The page is missing from this build."));
    AssetResponse response;
    response.path = std::string(asset->path);
    response.content_type = std::string(content_type_for(asset->path));
    response.body = TRY(read_asset(*asset));
    // The content type goes into the headers as well: with nosniff and no Content-Type header
    // there, WebKit loads a stylesheet without applying it.
    response.headers.emplace_back("Content-Type", response.content_type);
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (response.content_type == "text/html")
        response.headers.emplace_back("Content-Security-Policy", std::string(content_security_policy));
    return response;
}

bool is_app_origin(std::string_view uri) {
    if (uri.starts_with("blob:"))
        uri.remove_prefix(5);
    if (!uri.starts_with(app_origin))
        return false;
    const std::string_view rest = uri.substr(app_origin.size());
    return rest.empty() || rest.starts_with('/') || rest.starts_with('?') || rest.starts_with('#');
}

} // namespace shell
