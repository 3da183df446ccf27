// ai_fleet_drift_preview against saved hosts and real sessions: what a preview names and parks,
// and the requests it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ai/orchestrator.h"
#include "services/mcp/bridge.h"
#include "../ssh_session_fixture.h"

namespace {

using test_support::TestSshd;

constexpr std::int64_t preview_time = 1'700'000'000;

class FleetDriftCommandsTest : public test_support::SshSessionTest {
protected:
    FleetDriftCommandsTest() {
        m_db.clock().set(preview_time);
        auto secret_store = m_app.state.find<services::keyring::KeyringService>();
        auto bridge = std::make_shared<services::mcp::bridge::McpBridge>(m_db.pool(), secret_store);
        m_app.state.add(bridge);
        m_app.state.add(std::make_shared<services::ai::orchestrator::Orchestrator>(
            m_db.pool(), secret_store, services::ai::providers::build_endpoints(), bridge));
    }

    void connect_host(const std::string& id, const std::string& label) {
        connect({{"hostId", id}, {"hostLabel", label}});
    }

    commands::Reply decide(const std::string& drift_id, const std::string& outcome) {
        return call("ai_fleet_drift_decide", {{"input", {{"driftId", drift_id}, {"outcome", outcome}}}});
    }

    std::vector<std::string> audit_actions() {
        std::vector<std::string> actions;
        for (const auto& entry : call("ai_audit_list", json::Value::object()).value)
            actions.push_back(entry["action"].get<std::string>() + "/" + entry["resultStatus"].get<std::string>());
        return actions;
    }

    commands::Reply preview(const std::string& kind, const std::string& reference, std::vector<std::string> targets) {
        return call("ai_fleet_drift_preview",
                    {{"input", {{"kind", kind}, {"referenceHostId", reference}, {"targetHostIds", targets}}}});
    }
};

TEST_F(FleetDriftCommandsTest, APreviewNamesTheConnectedHostsAndTheProbeAndIsAudited) {
    const auto a = saved_host("alpha");
    const auto b = saved_host("bravo");
    connect_host(a, "alpha");
    connect_host(b, "bravo");

    const auto reply = preview(" packages ", a, {"", b, b + " ", a});
    ASSERT_TRUE(reply.ok) << json::write(reply.value);
    const auto& shown = reply.value;
    EXPECT_EQ(shown["kind"], "packages");
    EXPECT_EQ(json::write(shown["reference"]), R"({"hostId":")" + a + R"(","label":"alpha","connected":true})");
    EXPECT_EQ(json::write(shown["targets"]), R"([{"hostId":")" + b + R"(","label":"bravo","connected":true}])");
    ASSERT_TRUE(shown["probeCommand"].is_string());
    EXPECT_EQ(shown["probeCommand"].get<std::string>().size(), 443u);
    EXPECT_EQ(shown["dataBoundary"], "Up to 1,000 package names and versions; no repository credentials.");
    EXPECT_EQ(shown["expiresAt"], preview_time + 900);
    EXPECT_EQ(shown["approvalRequired"], true);
    const std::string drift_id = shown["driftId"];
    EXPECT_EQ(drift_id.size(), 36u);

    const auto audit = call("ai_audit_list", json::Value::object());
    ASSERT_TRUE(audit.ok);
    ASSERT_EQ(audit.value.size(), 1u);
    EXPECT_EQ(audit.value[0]["action"], "fleet_drift_prepare");
    EXPECT_EQ(audit.value[0]["resultStatus"], "needs_approval");
    EXPECT_EQ(audit.value[0]["planId"], drift_id);
    EXPECT_EQ(audit.value[0]["targetKind"], "fleet");
    EXPECT_EQ(audit.value[0]["targetLabel"], "alpha");
    EXPECT_TRUE(audit.value[0]["runId"].is_null());
    EXPECT_TRUE(audit.value[0]["conversationId"].is_null());
}

TEST_F(FleetDriftCommandsTest, RefusesWhatCannotBeCollectedAndAcceptsDeploymentWithoutSessions) {
    const auto a = saved_host("alpha");
    const auto b = saved_host("bravo");
    const auto c = saved_host("charlie");
    connect_host(b, "bravo");
    std::vector<std::string> twelve;
    for (int n = 0; n < 12; ++n)
        twelve.push_back("host-" + std::to_string(n));

    struct Case {
        std::string kind;
        std::string reference;
        std::vector<std::string> targets;
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {"Packages", a, {b}, "VALIDATION", "Unsupported fleet drift category."},
        {"packages", " ", {b}, "VALIDATION", "Choose a reference host."},
        {"packages", a, {" ", "", a}, "VALIDATION", "Select at least one comparison host."},
        {"packages", a, twelve, "VALIDATION", "Fleet drift supports at most 12 explicit hosts per run."},
        {"packages", a, {"no-such-host"}, "NOT_FOUND", "Host was not found."},
        {"services", a, {b, c}, "VALIDATION", "Connect these hosts before collecting drift: alpha, charlie."},
    };
    for (const auto& each : cases) {
        const auto reply = preview(each.kind, each.reference, each.targets);
        ASSERT_FALSE(reply.ok) << each.message;
        EXPECT_EQ(reply.value["code"], each.code) << each.message;
        EXPECT_EQ(reply.value["message"], each.message);
    }
    // Nothing refused was audited.
    EXPECT_EQ(call("ai_audit_list", json::Value::object()).value.size(), 0u);

    const auto deployment = preview("deployment", a, {b, c});
    ASSERT_TRUE(deployment.ok) << json::write(deployment.value);
    EXPECT_TRUE(deployment.value["probeCommand"].is_null());
    EXPECT_EQ(deployment.value["reference"]["connected"], false);
    EXPECT_EQ(deployment.value["targets"][0]["connected"], true);
    EXPECT_EQ(deployment.value["targets"][1]["connected"], false);

    // Eleven comparison hosts are the most.
    std::vector<std::string> eleven;
    for (int n = 0; n < 11; ++n)
        eleven.push_back(saved_host("host " + std::to_string(n)));
    EXPECT_TRUE(preview("deployment", a, eleven).ok);
}

TEST_F(FleetDriftCommandsTest, ADecisionIsTakenOnceWithinFifteenMinutes) {
    const auto a = saved_host("alpha");
    const auto b = saved_host("bravo");
    connect_host(a, "alpha");
    connect_host(b, "bravo");
    const std::string rejected_id = preview("packages", a, {b}).value["driftId"];

    for (const auto& [id, outcome] : std::vector<std::pair<std::string, std::string>>{
             {rejected_id, "Approved"}, {" ", "rejected"}, {rejected_id, "maybe"}}) {
        const auto refused = decide(id, outcome);
        ASSERT_FALSE(refused.ok);
        EXPECT_EQ(refused.value["message"], "Choose approve or reject for this drift run.");
    }
    const auto rejected = decide(" " + rejected_id + " ", " rejected ");
    ASSERT_TRUE(rejected.ok) << json::write(rejected.value);
    EXPECT_TRUE(rejected.value.is_null());
    const auto again = decide(rejected_id, "rejected");
    EXPECT_EQ(again.value["code"], "NOT_FOUND");
    EXPECT_EQ(again.value["message"], "Fleet drift preview was not found.");
    EXPECT_FALSE(call("ai_run_get", {{"runId", rejected_id}}).ok);

    const std::string expired_id = preview("config", a, {b}).value["driftId"];
    m_db.clock().advance(900);
    EXPECT_EQ(decide(expired_id, "approved").value["message"], "This fleet drift preview expired. Prepare a fresh preview.");
    EXPECT_EQ(decide(expired_id, "approved").value["code"], "NOT_FOUND");
    // Newest first: the expired preview's decision wrote nothing.
    EXPECT_EQ(audit_actions(), (std::vector<std::string>{"fleet_drift_prepare/needs_approval",
                                                         "fleet_drift_reject/rejected",
                                                         "fleet_drift_prepare/needs_approval"}));
}

TEST_F(FleetDriftCommandsTest, AnApprovalRunsTheProbesAndRecordsTheRun) {
    const auto a = saved_host("alpha");
    const auto b = saved_host("bravo");
    connect_host(a, "alpha");
    connect_host(b, "bravo");
    const std::string drift_id = preview("config", a, {b}).value["driftId"];
    const auto approved = decide(drift_id, "approved");
    ASSERT_TRUE(approved.ok) << json::write(approved.value);
    // Both hosts are this machine: the same three files.
    const auto& report = approved.value;
    EXPECT_EQ(report["driftId"], drift_id);
    EXPECT_EQ(report["kind"], "config");
    EXPECT_EQ(report["driftedHostCount"], 0);
    EXPECT_EQ(report["generatedAt"], preview_time);
    EXPECT_EQ(json::write(report["hosts"]), R"([{"hostId":")" + b +
                                                R"(","label":"bravo","status":"aligned","factCount":3,"driftCount":0,)"
                                                R"("omittedCount":0,"items":[],"error":null}])");
    EXPECT_EQ(json::write(report["remediationPlans"]), "[]");

    const auto view = call("ai_run_get", {{"runId", drift_id}});
    ASSERT_TRUE(view.ok) << json::write(view.value);
    const auto& run = view.value["run"];
    EXPECT_EQ(run["mode"], "fleet_drift");
    EXPECT_EQ(run["provider"], "fleet_probe");
    EXPECT_EQ(run["model"], "config");
    EXPECT_EQ(run["targetKind"], "host_fleet");
    EXPECT_EQ(run["targetId"], a);
    EXPECT_TRUE(run["conversationId"].is_null());
    EXPECT_EQ(run["status"], "completed");
    const auto& events = view.value["events"];
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["eventType"], "fleet_drift_started");
    EXPECT_EQ(json::write(events[0]["payload"]),
              R"({"hostCount":2,"kind":"config","policy":"approved-read-only","referenceHostId":")" + a + R"("})");
    EXPECT_EQ(events[1]["eventType"], "fleet_drift_completed");
    EXPECT_EQ(json::write(events[1]["payload"]),
              R"({"driftedHostCount":0,"hostCount":2,"kind":"config","remediationPlanCount":0})");
    EXPECT_EQ(audit_actions().front(), "fleet_drift_collect/completed");
}

TEST_F(FleetDriftCommandsTest, AReferenceWithoutItsSessionFailsTheRun) {
    const auto a = saved_host("alpha");
    const auto b = saved_host("bravo");
    const auto session = connect(json::Value{{"hostId", a}, {"hostLabel", "alpha"}});
    connect_host(b, "bravo");
    const std::string drift_id = preview("system", a, {b}).value["driftId"];
    ASSERT_TRUE(call("ssh_disconnect", {{"sessionId", session}}).ok);

    const auto failed = decide(drift_id, "approved");
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(failed.value["code"], "NOT_FOUND");
    EXPECT_EQ(failed.value["message"], "Active SSH session for host was not found.");
    const auto view = call("ai_run_get", {{"runId", drift_id}});
    ASSERT_TRUE(view.ok);
    EXPECT_EQ(view.value["run"]["status"], "failed");
    ASSERT_EQ(view.value["events"].size(), 2u);
    EXPECT_EQ(view.value["events"][0]["eventType"], "fleet_drift_started");
    EXPECT_EQ(view.value["events"][1]["eventType"], "fleet_drift_failed");
    EXPECT_EQ(audit_actions(), (std::vector<std::string>{"fleet_drift_prepare/needs_approval"}));
}

} // namespace
