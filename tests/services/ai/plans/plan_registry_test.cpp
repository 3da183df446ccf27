// The approval registry: a card runs only when approved, only once, only as approved; a failed
// delivery gives it back; concurrent claims let one through; the oldest cards are forgotten first.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/ai/plans/plan_registry.h"

namespace {

namespace plan = services::ai::plan;
using services::ai::model::RiskClass;

plan::Plan shell_card(std::string id, std::string command, RiskClass risk = RiskClass::Execute) {
    plan::Plan card;
    card.id = std::move(id);
    card.run_id = "run-1";
    card.target = {.kind = "local", .session_id = "pty-1"};
    card.action.command = std::move(command);
    card.action.risk = risk;
    card.plan_kind = "runbook";
    return card;
}

plan::Plan mcp_card(std::string id) {
    plan::Plan card;
    card.id = std::move(id);
    card.run_id = "run-1";
    card.target = {.kind = "mcp"};
    card.action.risk = RiskClass::ExternalNetwork;
    card.plan_kind = "mcp";
    card.mcp_server_id = "srv";
    card.mcp_tool_name = "read_file";
    card.mcp_arguments_json = R"({"path":"/etc/hosts","limit":5})";
    return card;
}

plan::ShellExecution run_of(std::string id, std::string command) {
    return {.plan_id = std::move(id), .session_id = "pty-1", .session_kind = "local", .command = std::move(command)};
}

std::string error_of(const Result<plan::ExecutionClaim>& claim) {
    return claim ? std::string("claimed") : std::string(claim.error().code) + " " + claim.error().message;
}

const std::string kMismatch = "FORBIDDEN This request does not match the approved plan card.";
const std::string kAlreadyRan = "CONFLICT This plan card has already run.";
const std::string kDestructive =
    "VALIDATION Destructive commands cannot be auto-run. Copy and run manually if intended.";

TEST(PlanRegistry, RefusesEveryExecutionThatIsNotTheApprovedCard) {
    plan::PlanRegistry registry;
    registry.issue(shell_card("waiting", "uptime"));
    registry.issue(shell_card("ok", "touch /tmp/ok"));
    registry.approve("ok", std::nullopt);
    registry.issue(shell_card("rejected", "uptime"));
    registry.approve("rejected", std::nullopt);
    registry.reject("rejected");
    registry.approve("rejected", std::nullopt);
    registry.issue(shell_card("edited", "uptime"));
    registry.approve("edited", std::string("rm -rf /tmp/x"));
    registry.issue(shell_card("danger", "rm -rf /tmp/x", RiskClass::Destructive));
    registry.approve("danger", std::string("ls"));

    struct Case {
        plan::ShellExecution request;
        std::string expected;
    };
    auto other_session = run_of("ok", "touch /tmp/ok\n");
    other_session.session_id = "pty-2";
    auto other_kind = run_of("ok", "touch /tmp/ok\n");
    other_kind.session_kind = "ssh";
    auto other_run = run_of("ok", "touch /tmp/ok\n");
    other_run.run_id = "run-2";
    const std::vector<Case> cases = {
        {run_of("nope", "uptime\n"), "NOT_FOUND Plan card was not found."},
        {run_of("waiting", "uptime\n"), "FORBIDDEN Approve this plan card before running it."},
        {run_of("rejected", "uptime\n"), "FORBIDDEN This plan card was rejected."},
        {other_session, kMismatch},
        {other_kind, kMismatch},
        {other_run, kMismatch},
        {run_of("ok", "touch /tmp/other\n"), kMismatch},
        {run_of("ok", "touch /tmp/ok\n\n"), kMismatch},
        {run_of("ok", "touch /tmp/ok\r\n"), kMismatch},
        {run_of("edited", "rm -rf /tmp/x\n"), kDestructive},
        {run_of("edited", "uptime\n"), kMismatch},
        {run_of("danger", "ls\n"), kDestructive},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(error_of(registry.claim_shell(test_case.request)), test_case.expected)
            << test_case.request.plan_id << " " << test_case.request.command;
    }
    // None of the refusals used the approved card up.
    auto same_run = run_of("ok", "touch /tmp/ok");
    same_run.run_id = "run-1";
    EXPECT_EQ(error_of(registry.claim_shell(same_run)), "claimed");
}

// The shell's line editor acts on control bytes (DEL and BS erase, TAB completes, CR ends the
// line, ESC starts a key sequence), so a text holding one runs as a command other than the one it
// shows: none matches, whether it is the card's own command or the user's edit, with or without the line
// feed that runs it. Every C0 byte and DEL is tried; the bytes around them are not refused.
TEST(PlanRegistry, ApprovedTextsHoldingControlBytesNeverMatch) {
    plan::PlanRegistry registry;
    std::vector<std::string> hostile = {"rx\x7fm -rf /tmp/x", "rx\bm -rf /tmp/x", "r\tm -rf /tmp/x",
                                        "echo one\rtouch /tmp/x", "m -rf /tmp/x\x1b[Hr", "echo one\ntouch /tmp/x",
                                        std::string("ls\0 -la", 6),
                                        // Refused as not the approved card before the classifier's verdict.
                                        "echo one\rrm -rf /tmp/x"};
    for (int byte = 0; byte < 0x20; ++byte)
        hostile.push_back("echo a" + std::string(1, static_cast<char>(byte)) + "b");
    hostile.push_back(std::string("echo a\x7f") + "b");
    int n = 0;
    for (const auto& text : hostile) {
        SCOPED_TRACE(::testing::PrintToString(text));
        const std::string own = "own-" + std::to_string(++n);
        const std::string edited = "edited-" + std::to_string(n);
        registry.issue(shell_card(own, text));
        registry.approve(own, std::nullopt);
        registry.issue(shell_card(edited, "uptime"));
        registry.approve(edited, text);
        for (const auto& id : {own, edited}) {
            EXPECT_EQ(error_of(registry.claim_shell(run_of(id, text + "\n"))), kMismatch);
            EXPECT_EQ(error_of(registry.claim_shell(run_of(id, text))), kMismatch);
        }
    }
    // The neighbours of the refused bytes: space, "~", and characters beyond ASCII.
    for (const std::string text : {"echo a b", "echo ~", "echo caf\u00e9 \u00a0 \u2028 \u0085"}) {
        const std::string id = "plain-" + std::to_string(++n);
        registry.issue(shell_card(id, text));
        registry.approve(id, std::nullopt);
        EXPECT_EQ(error_of(registry.claim_shell(run_of(id, text + "\n"))), "claimed") << text;
    }
}

TEST(PlanRegistry, RunsOnceAndOnlyOnceDelivered) {
    plan::PlanRegistry registry;
    registry.issue(shell_card("p", "echo x"));
    registry.approve("p", std::nullopt);
    {
        auto claim = registry.claim_shell(run_of("p", "echo x\n"));
        ASSERT_TRUE(claim.has_value());
        EXPECT_EQ(error_of(registry.claim_shell(run_of("p", "echo x\n"))), kAlreadyRan);
        // Dropped without delivery: the card is approved again.
    }
    {
        auto claim = registry.claim_shell(run_of("p", "echo x"));
        ASSERT_TRUE(claim.has_value());
        claim->delivered();
    }
    EXPECT_EQ(error_of(registry.claim_shell(run_of("p", "echo x\n"))), kAlreadyRan);
    // A decision after the run changes nothing.
    registry.reject("p");
    registry.approve("p", std::string("echo y"));
    EXPECT_EQ(error_of(registry.claim_shell(run_of("p", "echo y\n"))), kAlreadyRan);
}

TEST(PlanRegistry, ConcurrentClaimsLetOneThrough) {
    plan::PlanRegistry registry;
    registry.issue(shell_card("p", "echo x >> f"));
    registry.approve("p", std::nullopt);
    std::atomic<int> claimed = 0;
    std::atomic<int> refused = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            auto claim = registry.claim_shell(run_of("p", "echo x >> f\n"));
            if (claim) {
                ++claimed;
                claim->delivered();
            } else if (claim.error().code == "CONFLICT") {
                ++refused;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(claimed.load(), 1);
    EXPECT_EQ(refused.load(), 7);
}

TEST(PlanRegistry, McpCardsCompareArgumentsAsJson) {
    plan::PlanRegistry registry;
    registry.issue(mcp_card("m"));
    registry.approve("m", std::nullopt);
    const auto request = [](std::string server, std::string tool, std::string arguments) {
        return plan::McpExecution{.plan_id = "m",
                                  .server_id = std::move(server),
                                  .tool_name = std::move(tool),
                                  .arguments_json = std::move(arguments)};
    };
    EXPECT_EQ(error_of(registry.claim_mcp(request("srv", "read_file", R"({"path":"/etc/passwd","limit":5})"))),
              kMismatch);
    EXPECT_EQ(error_of(registry.claim_mcp(request("other", "read_file", R"({"limit":5,"path":"/etc/hosts"})"))),
              kMismatch);
    EXPECT_EQ(error_of(registry.claim_mcp(request("srv", "write_file", R"({"limit":5,"path":"/etc/hosts"})"))),
              kMismatch);
    EXPECT_EQ(error_of(registry.claim_mcp(request("srv", "read_file", "not json"))), kMismatch);
    // Nesting far past the reader's limit is refused, not compared level by level.
    EXPECT_EQ(error_of(registry.claim_mcp(
                  request("srv", "read_file", std::string(100'000, '[') + std::string(100'000, ']')))),
              kMismatch);
    // A shell execution of an MCP card does not match either.
    EXPECT_EQ(error_of(registry.claim_shell({.plan_id = "m", .session_kind = "mcp"})), kMismatch);
    // Key order and spacing do not matter.
    EXPECT_EQ(error_of(registry.claim_mcp(request("srv", "read_file", R"({ "limit": 5, "path": "/etc/hosts" })"))),
              "claimed");

    // A destructive card never runs on its own.
    auto destructive = mcp_card("d");
    destructive.action.risk = RiskClass::Destructive;
    registry.issue(destructive);
    registry.approve("d", std::nullopt);
    auto destructive_request = request("srv", "read_file", R"({"path":"/etc/hosts","limit":5})");
    destructive_request.plan_id = "d";
    EXPECT_EQ(error_of(registry.claim_mcp(destructive_request)),
              "VALIDATION Destructive MCP tools cannot be auto-run. Copy and invoke manually if intended.");

    // Edited arguments replace the card's.
    registry.issue(mcp_card("e"));
    registry.approve("e", std::string(R"({"path":"/etc/motd"})"));
    auto edited = request("srv", "read_file", R"({"path":"/etc/motd"})");
    edited.plan_id = "e";
    EXPECT_EQ(error_of(registry.claim_mcp(edited)), "claimed");
}

TEST(PlanRegistry, ForgetsTheOldestIssuedCardsFirst) {
    plan::PlanRegistry registry(3);
    for (const auto* id : {"a", "b", "c"}) {
        registry.issue(shell_card(id, "uptime"));
    }
    registry.issue(shell_card("a", "uptime")); // issued again: now the newest
    registry.issue(shell_card("d", "uptime"));
    EXPECT_TRUE(registry.contains("a"));
    EXPECT_FALSE(registry.contains("b"));
    EXPECT_TRUE(registry.contains("c"));
    EXPECT_TRUE(registry.contains("d"));
    EXPECT_EQ(plan::PlanRegistry::kCapacity, 2000U);
}

} // namespace
