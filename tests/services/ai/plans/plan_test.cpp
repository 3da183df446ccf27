// The plan card's JSON form, the risk class texts and the chat answer that carries cards.
#include <gtest/gtest.h>

#include "services/ai/plans/chat_response.h"
#include "services/ai/plans/plan.h"
#include "services/ai/plans/plan_json.h"
#include "json/json.h"

namespace {

namespace plan = services::ai::plan;
using services::ai::model::RiskClass;

plan::Plan plan_test_shell_card() {
    return plan::Plan{.id = "p1",
                      .conversation_id = "c1",
                      .run_id = "r1",
                      .title = "Restart",
                      .target = {.kind = "session"},
                      .action = {.id = "a1",
                                 .command = "systemctl restart nginx",
                                 .summary = "Restarts nginx",
                                 .risk = RiskClass::ExternalNetwork},
                      .created_at = -5,
                      .step_index = 1,
                      .step_count = 4'000'000'000u,
                      .plan_group_id = "g1",
                      .plan_kind = "shell"};
}

TEST(AiPlanCardTest, AShellCardWritesItsFifteenKeysInOrder) {
    EXPECT_EQ(json::write(json::encode(plan_test_shell_card())),
              R"({"id":"p1","conversationId":"c1","runId":"r1","title":"Restart",)"
              R"("target":{"kind":"session","sessionId":null,"hostLabel":null,"address":null},)"
              R"("action":{"id":"a1","command":"systemctl restart nginx","summary":"Restarts nginx",)"
              R"("risk":"external_network","reasons":[]},"createdAt":-5,"stepIndex":1,"stepCount":4000000000,)"
              R"("planGroupId":"g1","targetHosts":[],"planKind":"shell","mcpServerId":null,"mcpToolName":null,)"
              R"("mcpArgumentsJson":null})");
}

TEST(AiPlanCardTest, AnMcpCardWithHostsWritesThemAll) {
    plan::Plan card = plan_test_shell_card();
    card.plan_kind = "mcp";
    card.target = {.kind = "mcp", .session_id = "s1", .host_label = "web", .address = "10.0.0.1"};
    card.action.reasons = {"Pattern matches a destructive command", "\"quoted\""};
    card.target_hosts = {{.host_id = "h1"}, {.host_label = "db", .address = "10.0.0.2"}};
    card.mcp_server_id = "srv";
    card.mcp_tool_name = "tool";
    card.mcp_arguments_json = R"({"a":1})";
    const std::string text = json::write(json::encode(std::vector<plan::Plan>{card, plan_test_shell_card()}));
    EXPECT_EQ(text.substr(0, 8), R"([{"id":")");
    for (
        std::string_view part :
        {R"("target":{"kind":"mcp","sessionId":"s1","hostLabel":"web","address":"10.0.0.1"})",
         R"("reasons":["Pattern matches a destructive command","\"quoted\""])",
         R"("targetHosts":[{"hostId":"h1","hostLabel":null,"address":null},{"hostId":null,"hostLabel":"db","address":"10.0.0.2"}])",
         R"("mcpServerId":"srv","mcpToolName":"tool","mcpArgumentsJson":"{\"a\":1}"},{"id":"p1")"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    EXPECT_EQ(json::write(json::encode(std::vector<plan::Plan>{})), "[]");
}

TEST(AiPlanCardTest, EachRiskClassHasOneText) {
    const std::vector<std::pair<RiskClass, std::string>> cases = {
        {RiskClass::Read, "\"read\""},
        {RiskClass::Execute, "\"execute\""},
        {RiskClass::Mutate, "\"mutate\""},
        {RiskClass::Destructive, "\"destructive\""},
        {RiskClass::ExternalNetwork, "\"external_network\""},
    };
    for (const auto& [risk, text] : cases) {
        EXPECT_EQ(json::write(json::encode(risk)), text);
        EXPECT_EQ("\"" + std::string(services::ai::model::risk_class_text(risk)) + "\"", text);
    }
}

TEST(AiChatResponseTest, WritesEveryKeyInOrder) {
    namespace model = services::ai::model;
    const model::ChatResponse bare{
        .run_id = "r", .conversation_id = "c", .assistant_text = "hi", .provider = "echo", .model = "echo-1"};
    EXPECT_EQ(json::write(json::encode(bare)),
              R"({"runId":"r","conversationId":"c","assistantText":"hi","plans":[],"provider":"echo",)"
              R"("model":"echo-1","memoryProposals":[],"snippetProposal":null})");

    model::ChatResponse full = bare;
    full.memory_proposals = {
        model::MemoryProposal{.id = "m1", .body = "b", .scope = "global"},
        model::MemoryProposal{.id = "m2", .title = "T", .body = "b2", .scope = "host", .scope_id = "h1"}};
    full.snippet_proposal = model::SnippetProposal{.name = "n", .command = "ls \"-l\""};
    full.plans = {plan::Plan{.id = "p"}};
    const std::string text = json::write(json::encode(full));
    EXPECT_NE(text.find(R"("plans":[{"id":"p",)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("memoryProposals":[{"id":"m1","title":null,"body":"b","scope":"global","scopeId":null},)"
                        R"({"id":"m2","title":"T","body":"b2","scope":"host","scopeId":"h1"}],)"
                        R"("snippetProposal":{"name":"n","command":"ls \"-l\"","description":null}})"),
              std::string::npos)
        << text;
}

} // namespace
