// The organization's AI policy check against a real organization row, and where a provider sends
// its data.
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "services/enterprise/ai_policy.h"
#include "support/database.h"

namespace {

using services::enterprise::check_ai_policy;
using services::enterprise::is_local_provider;

constexpr std::string_view local_only_message =
    "Production-tagged hosts require a local-only AI provider per organization policy.";
constexpr std::string_view mcp_message = "Organization policy blocks MCP mode on production-tagged hosts.";

struct Policy {
    std::string allowed_providers = "[]";
    std::string blocked_tools = "[]";
    bool local_only = false;
};

struct Request {
    std::string mode = "ask";
    std::vector<std::string> tags{};
    std::string provider = "openai";
    std::optional<std::string> base_url{};
    std::optional<std::string> tool{};
};

struct PolicyCase {
    const char* what;
    Policy policy;
    Request request;
    std::string refusal; // empty: the check passes
};

std::string provider_refusal(std::string_view id) {
    return "Organization policy blocks provider '" + std::string(id) + "'.";
}

TEST(AiPolicyTest, DecidesEveryRuleInOrder) {
    const Policy open;
    const Policy openai_only{.allowed_providers = R"(["openai"])"};
    const Policy everything_blocked{.blocked_tools = R"(["*"])"};
    const Policy local_only{.local_only = true};
    const Policy mcp_blocked{.blocked_tools = R"(["mcp"])"};
    const Policy strictest{.blocked_tools = R"(["mcp"])", .local_only = true};
    const std::vector<std::string> prod{"prod"};
    const PolicyCase cases[] = {
        {"no policy", open, {.tags = prod, .tool = "x"}, ""},
        {"provider outside the allow-list", openai_only, {.provider = "anthropic"}, provider_refusal("anthropic")},
        {"allow-list is case-sensitive", openai_only, {.provider = "OpenAI"}, provider_refusal("OpenAI")},
        {"allow-list entry matches exactly", {.allowed_providers = R"([" openai","openai",""])"}, {}, ""},
        {"allow-list decides before the tags",
         {.allowed_providers = R"(["openai"])", .local_only = true},
         {.tags = prod, .provider = "gemini"},
         provider_refusal("gemini")},
        {"\"*\" blocks any tool", everything_blocked, {.tool = "x"}, "Organization policy blocks tool 'x'."},
        {"the tool name is quoted untrimmed",
         everything_blocked,
         {.tool = " x "},
         "Organization policy blocks tool ' x '."},
        {"no tool name", everything_blocked, {}, ""},
        {"a blank tool name", everything_blocked, {.tool = " \t"}, ""},
        {"a named blocked tool",
         {.blocked_tools = R"(["run_command"])"},
         {.tool = "run_command"},
         "Organization policy blocks tool 'run_command'."},
        {"blocked tools compare untrimmed", {.blocked_tools = R"(["run_command"])"}, {.tool = " run_command"}, ""},
        {"remote provider on a capitalised production tag",
         local_only,
         {.tags = {"Production"}},
         std::string(local_only_message)},
        {"upper-case prod tag", local_only, {.tags = {"web", "PROD"}}, std::string(local_only_message)},
        {"remote provider without a production tag", local_only, {.tags = {"prod-eu", " prod", "staging"}}, ""},
        {"remote provider without a host", local_only, {}, ""},
        {"OpenAI-compatible on loopback",
         local_only,
         {.tags = prod, .provider = "openai_compatible", .base_url = "http://127.0.0.1:8080/v1"},
         ""},
        {"OpenAI-compatible on a remote server",
         local_only,
         {.tags = prod, .provider = "openai_compatible", .base_url = "https://api.example.com/v1"},
         std::string(local_only_message)},
        {"OpenAI-compatible without a base URL",
         local_only,
         {.tags = prod, .provider = "openai_compatible"},
         std::string(local_only_message)},
        {"the offline echo provider", local_only, {.tags = prod, .provider = "echo"}, ""},
        {"the local provider id", local_only, {.tags = prod, .provider = "local"}, ""},
        {"MCP mode on a production host", mcp_blocked, {.mode = "mcp", .tags = prod}, std::string(mcp_message)},
        {"another mode on a production host", mcp_blocked, {.mode = "ask", .tags = prod}, ""},
        {"MCP mode on a prod-eu host", mcp_blocked, {.mode = "mcp", .tags = {"prod-eu"}}, ""},
        {"MCP mode without \"mcp\" blocked", open, {.mode = "mcp", .tags = prod}, ""},
        {"local-only is tested before MCP mode",
         strictest,
         {.mode = "mcp", .tags = prod, .provider = "gemini"},
         std::string(local_only_message)},
        {"a local provider still meets the MCP rule",
         strictest,
         {.mode = "mcp", .tags = prod, .provider = "echo"},
         std::string(mcp_message)},
    };
    // Every case writes all three policy columns, so the cases share one database.
    test_support::TestDatabase db;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db.execute("UPDATE enterprise_org SET allowed_providers_json = '" + c.policy.allowed_providers +
                   "', blocked_tools_json = '" + c.policy.blocked_tools +
                   "', require_local_only_prod = " + (c.policy.local_only ? "1" : "0") + " WHERE id = 'default'");
        const auto& r = c.request;
        auto checked = runtime::block_on(check_ai_policy(db.pool(), r.mode, r.tags, r.provider, r.base_url, r.tool));
        if (c.refusal.empty()) {
            EXPECT_TRUE(checked.has_value()) << checked.error().message;
            continue;
        }
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), AppError::validation(c.refusal));
    }
}

TEST(AiPolicyTest, AnUnreadableRecordRefusesInsteadOfPassing) {
    test_support::TestDatabase db;
    db.execute("DELETE FROM enterprise_org");
    auto missing = runtime::block_on(check_ai_policy(db.pool(), "ask", {}, "openai", std::nullopt, std::nullopt));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), AppError::not_found("Organization settings"));
    EXPECT_EQ(missing.error().message, "Organization settings was not found.");

    db.execute("DROP TABLE enterprise_org");
    auto broken = runtime::block_on(check_ai_policy(db.pool(), "ask", {}, "openai", std::nullopt, std::nullopt));
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error(), AppError::database());
}

TEST(AiPolicyTest, OnlyLoopbackBaseUrlsMakeAnOpenAiCompatibleProviderLocal) {
    const struct {
        std::string url;
        bool local;
    } cases[] = {
        {"http://127.0.0.1:8080/v1", true},
        {"http://127.200.3.4/v1", true},
        {"http://localhost:11434/v1", true},
        {"http://LocalHost/v1", true},
        {"http://[::1]:8080/v1", true},
        {"http://user:secret@127.0.0.1:8080/v1", true},
        {"http://127.0.0.1", true},
        {"https://api.example.com/v1", false},
        {"http://10.0.0.5:8080/v1", false},
        {"http://128.0.0.1/v1", false},
        {"http://[::2]/v1", false},
        {"http://127.0.0.1.example.com/v1", false},
        {"http://localhost.example.com/v1", false},
        {"http://127.0.0.1@api.example.com/v1", false},
        {"https://api.example.com/v1?via=127.0.0.1", false},
        {"https://api.example.com/127.0.0.1", false},
        {"127.0.0.1:8080/v1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(is_local_provider("openai_compatible", c.url), c.local);
    }
    EXPECT_FALSE(is_local_provider("openai", "http://127.0.0.1:8080/v1"));
    EXPECT_FALSE(is_local_provider("openai_compatible", std::nullopt));
    EXPECT_TRUE(is_local_provider("echo", std::nullopt));
    EXPECT_TRUE(is_local_provider("local", std::nullopt));
}

} // namespace
