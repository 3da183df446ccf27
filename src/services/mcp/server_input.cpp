// The checks of an MCP server record as the page gives it.
#include "services/mcp/server_input.h"

#include "storage/models/common.h"

namespace services::mcp::store {

namespace {

// Validation and normalization both decide through this test, so they agree on which fields a
// transport needs. The case counts: "HTTP" is taken as stdio and then requires a command.
bool is_http(std::string_view transport) {
    const std::string_view trimmed = storage::models::trim(transport);
    return trimmed == "http" || trimmed == "sse";
}

bool blank(const std::optional<std::string>& text) {
    return !text || storage::models::trim(*text).empty();
}

} // namespace

Result<void> validate_input(const model::McpServerInput& input) {
    if (storage::models::trim(input.name).empty())
        return std::unexpected(AppError::validation("MCP server name is required."));
    if (is_http(input.transport)) {
        if (blank(input.url))
            return std::unexpected(AppError::validation("MCP server URL is required for HTTP transport."));
        // The blank check above has already returned for a missing url, which makes the
        // dereference valid.
        if (storage::models::url_has_password(storage::models::trim(*input.url)))
            return std::unexpected(AppError::validation("MCP server URL must not contain a password."));
        return {};
    }
    // Only stdio reaches this check, so an HTTP server may leave its command empty.
    if (storage::models::trim(input.command).empty())
        return std::unexpected(AppError::validation("MCP server command is required for stdio transport."));
    return {};
}

// Both results are string literals, so the view does not depend on the argument's lifetime.
std::string_view normalize_transport(std::string_view transport) { return is_http(transport) ? "http" : "stdio"; }

} // namespace services::mcp::store
