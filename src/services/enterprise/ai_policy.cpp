// The organization's gate on AI requests.
#include "services/enterprise/ai_policy.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>

#include "runtime/system_text.h"
#include "services/enterprise/org_settings.h"

namespace services::enterprise {

namespace {

// Folds the letters A to Z alone, whatever the locale. The size test must come first: std::equal
// gets no end for the right side and would read past a shorter one.
bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(), [&](char a, char b) { return lower(a) == lower(b); });
}

// The whole tag must match and nothing is trimmed: "PROD" counts as production, "prod-eu" does
// not.
bool is_production_tag(std::string_view tag) {
    return equals_ignoring_ascii_case(tag, "production") || equals_ignoring_ascii_case(tag, "prod");
}

// Exact and case-sensitive, so a policy entry "OpenAI" does not cover the id "openai".
bool contains(const std::vector<std::string>& values, std::string_view wanted) {
    return std::find(values.begin(), values.end(), wanted) != values.end();
}

// The host of "scheme://[user@]host[:port][/path]", IPv6 literals without their brackets; absent
// when the text has no such shape.
std::optional<std::string> url_host(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return std::nullopt;
    auto authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    // An IPv6 literal holds colons itself, so it has to be handled before the port is cut at a
    // colon. In "[::1]:8080" the bracket closes at index 4, and the three characters from index 1
    // are "::1".
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // Nothing or a port may follow the bracket; "[::1].example.com" has no host for this
        // function.
        const auto after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return std::nullopt;
        return std::string(authority.substr(1, close - 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}

// Judges the text alone and resolves no names: apart from "localhost", a host name is not
// loopback, even if it would resolve to 127.0.0.1.
bool is_loopback_host(const std::string& host) {
    // inet_pton would read a name cut short at a NUL byte: "127.0.0.1\0.example.com" is no loopback.
    if (!runtime::fits_c_string(host))
        return false;
    if (equals_ignoring_ascii_case(host, "localhost"))
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

} // namespace

bool is_local_provider(std::string_view provider_id, const std::optional<std::string>& provider_base_url) {
    if (provider_id == "local" || provider_id == "echo")
        return true;
    if (provider_id != "openai_compatible" || !provider_base_url)
        return false;
    // A base URL from which no host can be read counts as remote, so the local-only rule refuses
    // it.
    const auto host = url_host(*provider_base_url);
    return host && is_loopback_host(*host);
}

// The strings and the tag list are taken by value because the coroutine suspends while the record
// is read and must not depend on the caller's copies.
runtime::Task<Result<void>> check_ai_policy(std::shared_ptr<storage::Pool> pool, std::string mode,
                                            std::vector<std::string> host_tags, std::string provider_id,
                                            std::optional<std::string> provider_base_url,
                                            std::optional<std::string> tool_name) {
    auto read = co_await get_org_settings(pool);
    const auto settings = CO_TRY(std::move(read));

    // An empty allow-list means no restriction on providers. This rule and the tool rule hold for
    // all hosts, so they come before the production test.
    if (!settings.allowed_providers.empty() && !contains(settings.allowed_providers, provider_id))
        co_return std::unexpected(AppError::validation("Organization policy blocks provider '" + provider_id + "'."));

    // A "*" entry blocks every named tool; a request without a tool name, or with a blank one,
    // skips this rule.
    if (tool_name && optional_trim(*tool_name) &&
        (contains(settings.blocked_tools, *tool_name) || contains(settings.blocked_tools, "*")))
        co_return std::unexpected(AppError::validation("Organization policy blocks tool '" + *tool_name + "'."));

    // Which production tag matched does not matter: the rules below read only the policy.
    if (std::none_of(host_tags.begin(), host_tags.end(), [](const std::string& tag) { return is_production_tag(tag); }))
        co_return Result<void>{};
    if (settings.require_local_only_prod && !is_local_provider(provider_id, provider_base_url))
        co_return std::unexpected(
            AppError::validation("Production-tagged hosts require a local-only AI provider per organization policy."));
    if (mode == "mcp" && contains(settings.blocked_tools, "mcp"))
        co_return std::unexpected(
            AppError::validation("Organization policy blocks MCP mode on production-tagged hosts."));
    co_return Result<void>{};
}

} // namespace services::enterprise
