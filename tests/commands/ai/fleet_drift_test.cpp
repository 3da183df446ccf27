// ai_fleet_drift_preview against saved hosts and real sessions: what a preview names and parks,
// and the requests it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/ai/fleet_drift/collect.h"
#include "services/ai/fleet_drift/kinds.h"
#include "services/ai/fleet_drift/report.h"
#include "services/ai/orchestrator.h"
#include "services/ssh/model.h"
#include "services/deploy/service.h"
#include "services/mcp/bridge.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "../ssh_session_fixture.h"

namespace {

using test_support::TestSshd;

// The fixture sets the database clock to this second, so times derived from it, such as expiresAt
// and generatedAt, can be compared exactly.
constexpr std::int64_t preview_time = 1'700'000'000;

// Puts what the fleet drift commands need on top of the SSH session fixture, and wraps the two
// steps of a run: preview() parks a comparison and answers with its driftId, then decide()
// approves or rejects that id. Both go through the command call and return the reply unchecked, so
// a test can assert a refusal as easily as a success.
class FleetDriftCommandsTest : public test_support::SshSessionTest {
protected:
    // The clock is set before any command can read it. One McpBridge is both registered in the
    // state and handed to the Orchestrator, so the two share the same instance and the same
    // keyring service.
    FleetDriftCommandsTest() {
        m_db.clock().set(preview_time);
        auto secret_store = m_app.state.find<services::keyring::KeyringService>();
        auto bridge = std::make_shared<services::mcp::bridge::McpBridge>(m_db.pool(), secret_store);
        m_app.state.add(bridge);
        m_app.state.add(std::make_shared<services::ai::orchestrator::Orchestrator>(
            m_db.pool(), secret_store, services::ai::providers::build_endpoints(), bridge));
    }

    // Port 0 means no override, leaving the port to connect()'s own default. The result is the
    // session id, which tests need only when they check or use that session.
    std::string connect_host(const std::string& id, const std::string& label, std::uint16_t port = 0) {
        json::Value overrides = {{"hostId", id}, {"hostLabel", label}};
        if (port != 0)
            overrides["port"] = port;
        return connect(std::move(overrides));
    }

    commands::Reply decide(const std::string& drift_id, const std::string& outcome) {
        return call("ai_fleet_drift_decide", {{"input", {{"driftId", drift_id}, {"outcome", outcome}}}});
    }

    // One "action/resultStatus" text per audit entry, in the order ai_audit_list gives them,
    // newest first, so front() is the latest entry.
    std::vector<std::string> audit_actions() {
        std::vector<std::string> actions;
        for (const auto& entry : call("ai_audit_list", json::Value::object()).value)
            actions.push_back(entry["action"].get<std::string>() + "/" + entry["resultStatus"].get<std::string>());
        return actions;
    }

    // Passes kind and ids on exactly as given, blanks, padding and duplicates included, so that
    // any tidying a test sees was done by the command.
    commands::Reply preview(const std::string& kind, const std::string& reference, std::vector<std::string> targets) {
        return call("ai_fleet_drift_preview",
                    {{"input", {{"kind", kind}, {"referenceHostId", reference}, {"targetHostIds", targets}}}});
    }
};

// Uses untidy input on purpose: the reply must show the trimmed kind and each comparison host
// once, and the single audit entry must point back to the same driftId.
TEST_F(FleetDriftCommandsTest, APreviewNamesTheConnectedHostsAndTheProbeAndIsAudited) {
    const auto a = saved_host("alpha");
    const auto b = saved_host("bravo");
    connect_host(a, "alpha");
    connect_host(b, "bravo");

    // The empty id is dropped, the padded b is the same host as b, and the reference a is not
    // compared with itself: four entries leave one target.
    const auto reply = preview(" packages ", a, {"", b, b + " ", a});
    ASSERT_TRUE(reply.ok) << json::write(reply.value);
    const auto& shown = reply.value;
    EXPECT_EQ(shown["kind"], "packages");
    // Comparing the written text fixes the key order and rules out additional fields, which checks
    // of single fields would not.
    EXPECT_EQ(json::write(shown["reference"]), R"({"hostId":")" + a + R"(","label":"alpha","connected":true})");
    EXPECT_EQ(json::write(shown["targets"]), R"([{"hostId":")" + b + R"(","label":"bravo","connected":true}])");
    ASSERT_TRUE(shown["probeCommand"].is_string());
    // Stands in for the whole probe text: an edit that changes its length fails here and has to be
    // made knowingly.
    EXPECT_EQ(shown["probeCommand"].get<std::string>().size(), 443u);
    EXPECT_EQ(shown["dataBoundary"], "Up to 1,000 package names and versions; no repository credentials.");
    // A preview lives 900 seconds, so this one ends at 1'700'000'900.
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
    // No run exists while the preview waits for a decision, so the entry is tied to it by planId
    // alone.
    EXPECT_TRUE(audit.value[0]["runId"].is_null());
    EXPECT_TRUE(audit.value[0]["conversationId"].is_null());
}

// Only bravo gets a session. The cases therefore also show the order of the checks: several name
// the unconnected alpha and are still refused for another reason, so connections are looked at
// last.
TEST_F(FleetDriftCommandsTest, RefusesWhatCannotBeCollectedAndAcceptsDeploymentWithoutSessions) {
    const auto a = saved_host("alpha");
    const auto b = saved_host("bravo");
    const auto c = saved_host("charlie");
    connect_host(b, "bravo");
    // None of these ids is saved, yet the refusal is about the number of hosts: the limit is
    // checked before the hosts are looked up. The reference counts too, so twelve targets make
    // thirteen hosts.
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
    // The category is case-sensitive, although padding around it is accepted. The third row has
    // three targets but none left once the blanks and the reference are dropped. The last row
    // names both unconnected hosts, the reference first, and leaves out the connected bravo.
    const Case cases[] = {
        {"Packages", a, {b}, "VALIDATION", "Unsupported fleet drift category."},
        {"packages", " ", {b}, "VALIDATION", "Choose a reference host."},
        {"packages", a, {" ", "", a}, "VALIDATION", "Select at least one comparison host."},
        {"packages", a, twelve, "VALIDATION", "Fleet drift supports at most 12 explicit hosts per run."},
        {"packages", a, {"no-such-host"}, "NOT_FOUND", "Host was not found."},
        {"services", a, {b, c}, "VALIDATION", "Connect these hosts before collecting drift: alpha, charlie."},
    };
    // The expected message labels each assertion, so a failure tells which row it came from.
    for (const auto& each : cases) {
        const auto reply = preview(each.kind, each.reference, each.targets);
        ASSERT_FALSE(reply.ok) << each.message;
        EXPECT_EQ(reply.value["code"], each.code) << each.message;
        EXPECT_EQ(reply.value["message"], each.message);
    }
    // Nothing refused was audited.
    EXPECT_EQ(call("ai_audit_list", json::Value::object()).value.size(), 0u);

    // The same three hosts were just refused for "services". Deployment has no probe to run, so
    // missing sessions are only shown as connected: false and do not block the preview.
    const auto deployment = preview("deployment", a, {b, c});
    ASSERT_TRUE(deployment.ok) << json::write(deployment.value);
    EXPECT_TRUE(deployment.value["probeCommand"].is_null());
    EXPECT_EQ(deployment.value["reference"]["connected"], false);
    EXPECT_EQ(deployment.value["targets"][0]["connected"], true);
    EXPECT_EQ(deployment.value["targets"][1]["connected"], false);

    // Eleven comparison hosts are the most.
    std::vector<std::string> eleven;
    // Eleven targets and the reference make twelve hosts, exactly the limit. These hosts are saved
    // because, unlike the refused twelve, they must get past the lookup.
    for (int n = 0; n < 11; ++n)
        eleven.push_back(saved_host("host " + std::to_string(n)));
    EXPECT_TRUE(preview("deployment", a, eleven).ok);
}

// Follows two previews: one is rejected after some malformed decisions, the other is left to
// expire. In both cases the preview is gone afterwards and cannot be decided again.
TEST_F(FleetDriftCommandsTest, ADecisionIsTakenOnceWithinFifteenMinutes) {
    const auto a = saved_host("alpha");
    const auto b = saved_host("bravo");
    connect_host(a, "alpha");
    connect_host(b, "bravo");
    const std::string rejected_id = preview("packages", a, {b}).value["driftId"];

    // Outcomes are case-sensitive and a blank id is refused. These refusals must not use up the
    // preview, since the same id is rejected successfully just below.
    for (const auto& [id, outcome] : std::vector<std::pair<std::string, std::string>>{
             {rejected_id, "Approved"}, {" ", "rejected"}, {rejected_id, "maybe"}}) {
        const auto refused = decide(id, outcome);
        ASSERT_FALSE(refused.ok);
        EXPECT_EQ(refused.value["message"], "Choose approve or reject for this drift run.");
    }
    // Padding around the id and the outcome is trimmed. A rejection has nothing to report, so it
    // succeeds with null.
    const auto rejected = decide(" " + rejected_id + " ", " rejected ");
    ASSERT_TRUE(rejected.ok) << json::write(rejected.value);
    EXPECT_TRUE(rejected.value.is_null());
    const auto again = decide(rejected_id, "rejected");
    EXPECT_EQ(again.value["code"], "NOT_FOUND");
    EXPECT_EQ(again.value["message"], "Fleet drift preview was not found.");
    // A run is recorded only on approval, so the rejected id has none.
    EXPECT_FALSE(call("ai_run_get", {{"runId", rejected_id}}).ok);

    const std::string expired_id = preview("config", a, {b}).value["driftId"];
    // Lands exactly on expiresAt. The end is exclusive: at 900 seconds the preview has already
    // expired, and it would still be valid at 899.
    m_db.clock().advance(900);
    EXPECT_EQ(decide(expired_id, "approved").value["message"], "This fleet drift preview expired. Prepare a fresh preview.");
    // The first late decision reports the expiry and discards the preview, so the second finds
    // nothing. The two calls cannot be swapped.
    EXPECT_EQ(decide(expired_id, "approved").value["code"], "NOT_FOUND");
    // Newest first: the expired preview's decision wrote nothing.
    EXPECT_EQ(audit_actions(), (std::vector<std::string>{"fleet_drift_prepare/needs_approval",
                                                         "fleet_drift_reject/rejected",
                                                         "fleet_drift_prepare/needs_approval"}));
}

// An approval answers with the finished report and stores the run under the driftId, so the same
// id opens both the report and ai_run_get.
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
    // Only comparison hosts are listed; the reference supplies the baseline and has no entry. The
    // hostCount of 2 in the events below does include it.
    EXPECT_EQ(json::write(report["hosts"]), R"([{"hostId":")" + b +
                                                R"(","label":"bravo","status":"aligned","factCount":3,"driftCount":0,)"
                                                R"("omittedCount":0,"items":[],"error":null}])");
    EXPECT_EQ(json::write(report["remediationPlans"]), "[]");

    const auto view = call("ai_run_get", {{"runId", drift_id}});
    ASSERT_TRUE(view.ok) << json::write(view.value);
    const auto& run = view.value["run"];
    // A drift run uses the general run record: the model field holds the drift category and
    // targetId the reference host.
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

// Alpha has one saved profile and bravo none, so differences run both ways: facts only the
// reference has are "missing", facts only the compared host has are "extra".
TEST_F(FleetDriftCommandsTest, DeploymentComparesTheSavedProfilesWithoutSessions) {
    const auto a = saved_host("alpha");
    const auto b = saved_host("bravo");
    m_app.state.add(std::make_shared<services::deploy::profiles::DeployService>(m_db.pool()));
    test_support::TempDir project;
    const auto created = call("deploy_profiles_create", {{"input",
                                                          {{"name", "My App (prod)"},
                                                           {"hostId", a},
                                                           {"localPath", project.path().string()},
                                                           {"remotePath", "/srv/app"},
                                                           {"environment", "production"},
                                                           {"branch", "main"},
                                                           {"syncStrategy", "rsync"},
                                                           {"releaseStrategy", "direct"}}}});
    ASSERT_TRUE(created.ok) << json::write(created.value);
    const std::string drift_id = preview("deployment", a, {b}).value["driftId"];
    const auto reply = decide(drift_id, "approved");
    ASSERT_TRUE(reply.ok) << json::write(reply.value);
    // The profile name becomes part of the key: "My App (prod)" appears as my_app__prod, in lower
    // case, with an underscore each for the space and the opening bracket and nothing left of the
    // closing one. A host without profiles still yields one fact, "no-profiles", which alpha
    // lacks. Items are sorted by key.
    EXPECT_EQ(json::write(reply.value["hosts"][0]["items"]),
              R"([{"key":"deploy.inventory","classification":"extra","baseline":null,"actual":"no-profiles"},)"
              R"({"key":"deploy.my_app__prod.branch","classification":"missing","baseline":"main","actual":null},)"
              R"({"key":"deploy.my_app__prod.environment","classification":"missing","baseline":"production","actual":null},)"
              R"({"key":"deploy.my_app__prod.revision","classification":"missing","baseline":"unknown","actual":null}])");
    // Counts the facts found on bravo, not the differences: one fact against four items.
    EXPECT_EQ(reply.value["hosts"][0]["factCount"], 1);
}

// The session is closed between preview and approval, so being connected at preview time is not
// enough; approval looks it up again. Without the reference there is no baseline and the whole run
// fails, whereas a failing comparison host is only reported in its own entry.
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
    // The caller gets an error, but the run had already started, so it stays readable as failed
    // with both of its events.
    const auto view = call("ai_run_get", {{"runId", drift_id}});
    ASSERT_TRUE(view.ok);
    EXPECT_EQ(view.value["run"]["status"], "failed");
    ASSERT_EQ(view.value["events"].size(), 2u);
    EXPECT_EQ(view.value["events"][0]["eventType"], "fleet_drift_started");
    EXPECT_EQ(view.value["events"][1]["eventType"], "fleet_drift_failed");
    // A failed collection adds no audit entry; only the one from the preview is there.
    EXPECT_EQ(audit_actions(), (std::vector<std::string>{"fleet_drift_prepare/needs_approval"}));
}

// Host A on the fixture's server and host B on a second one, each running commands with a folder
// of stand-ins first on PATH: both list the same two enabled units through a stand-in systemctl;
// as a mode file says, B's lists another pair, B's dpkg-query rewrites two versions, or B's awk
// fails.
class FleetDriftProbeTest : public FleetDriftCommandsTest {
protected:
    // The order matters: the programs are written first, then both servers restart with a PATH
    // that finds them, and only then are the hosts saved and connected, so that the sessions run
    // under the new setting.
    FleetDriftProbeTest() {
        namespace fs = std::filesystem;
        // 0755 lets accounts other than the owner enter the folders and find the programs in them.
        for (const auto* dir : {&m_shims_a, &m_shims_b})
            fs::permissions(dir->path(), fs::perms(0755));
        const std::string units = "printf 'cron.service enabled enabled\\nssh.service enabled enabled\\n'";
        write_program(m_shims_a.path() / "systemctl", units);
        // The mode file is read on every run, and a missing file gives the normal list, so tests
        // can set the mode after the sessions are open. "many" adds extra-10 to extra-59 and
        // a/b.service, 51 units more than A has; "services" keeps cron, drops ssh and adds
        // extra-x.
        write_program(m_shims_b.path() / "systemctl",
                      "if grep -q many '" + mode_file() + "' 2>/dev/null; then " + units +
                          "; for n in $(seq 10 59); do echo \"extra-$n.service enabled enabled\"; done; "
                          "echo 'a/b.service enabled enabled'; "
                          "elif grep -q services '" + mode_file() + "' 2>/dev/null; then "
                          "printf 'cron.service enabled enabled\\nextra-x.service enabled enabled\\n'; else " +
                          units + "; fi");
        // Calls the real program by its full path, because the bare name would find this script
        // again through PATH. The plus signs of g++ are literal in sed's basic expressions.
        write_program(m_shims_b.path() / "dpkg-query",
                      "case \"$(cat '" + mode_file() + "' 2>/dev/null)\" in\n"
                      "*packages*) /usr/bin/dpkg-query \"$@\" | sed -e 's/^bash\\t.*/bash\\t9.9-test/' "
                      "-e 's/^g++\\t.*/g++\\t9.9-test/';;\n"
                      "*) exec /usr/bin/dpkg-query \"$@\";;\nesac");
        // awk ends each probe's pipeline: its failure is the probe's, with its standard error.
        write_program(m_shims_b.path() / "awk",
                      "if grep -q fail '" + mode_file() + "' 2>/dev/null; then echo 'password=hunter22' >&2; exit 2; fi\n"
                      "exec /usr/bin/awk \"$@\"");
        m_sshd.restart_with_config_lines("SetEnv PATH=" + m_shims_a.path().string() + ":/usr/bin:/bin");
        m_other.restart_with_config_lines("SetEnv PATH=" + m_shims_b.path().string() + ":/usr/bin:/bin");
        m_a = saved_host("alpha");
        m_b = saved_host("bravo", m_other.port());
        connect_host(m_a, "alpha");
        m_b_session = connect_host(m_b, "bravo", m_other.port());
    }

    std::string mode_file() const { return (m_shims_b.path() / "mode").string(); }
    // Replaces any earlier mode. The temporary stream closes at the end of the statement, so the
    // text is in the file before the next probe reads it.
    void set_mode(const std::string& mode) const { std::ofstream(mode_file()) << mode << "\n"; }

    // The stream is closed by the end of its statement, so the script is complete before it is
    // made executable.
    static void write_program(const std::filesystem::path& path, const std::string& body) {
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    }

    // Previews the kind for A against B and approves it; the reply.
    commands::Reply approved_run(const std::string& kind) {
        const auto shown = preview(kind, m_a, {m_b});
        // An ASSERT cannot be used in a function that returns a value. After a refused preview the
        // id falls back to empty, which decide() refuses in turn, so the caller's own check fails
        // as well.
        EXPECT_TRUE(shown.ok) << json::write(shown.value);
        return decide(shown.value.value("driftId", ""), "approved");
    }

    test_support::TempDir m_shims_a;
    // Declared before m_other, so it is destroyed after it: the second server's PATH points into
    // this folder.
    test_support::TempDir m_shims_b;
    TestSshd m_other;
    std::string m_a;
    std::string m_b;
    std::string m_b_session;
};

// Needs bash and g++ installed as packages on the test machine, since their versions are the two
// that B's dpkg-query rewrites.
TEST_F(FleetDriftProbeTest, PackagesThatDifferAreReportedWithBothVersions) {
    set_mode("packages");
    const auto reply = approved_run("packages");
    ASSERT_TRUE(reply.ok) << json::write(reply.value);
    const auto& host = reply.value["hosts"][0];
    EXPECT_EQ(host["status"], "drifted");
    EXPECT_EQ(host["driftCount"], 2);
    // Both servers are this machine: B's facts are what the probe prints here, read the same way
    // (lines whose key redaction changes, such as a libsecret package's, are no facts).
    const auto probed = test_support::run_program(
        {"sh", "-c", std::string(*services::ai::fleet_drift::find_kind("packages")->probe)});
    const auto local = services::ai::fleet_drift::facts_from_probe({.stdout_bytes = probed.out, .exit_status = 0});
    ASSERT_TRUE(local.has_value());
    // Guards the comparison below: two empty lists would also have equal counts.
    EXPECT_GT(local->size(), 100u);
    EXPECT_EQ(host["factCount"], local->size());
    ASSERT_EQ(host["items"].size(), 2u);
    // Byte order: "package.bash" before "package.g++", whose key holds a plus sign.
    EXPECT_EQ(host["items"][0]["key"], "package.bash");
    EXPECT_EQ(host["items"][1]["key"], "package.g++");
    // The baseline is A's real version and the actual one is B's rewritten text, so swapped sides
    // would be caught.
    for (const auto& item : host["items"]) {
        EXPECT_EQ(item["classification"], "different");
        EXPECT_EQ(item["actual"], "9.9-test");
        EXPECT_NE(item["baseline"], "9.9-test");
    }
    EXPECT_EQ(reply.value["driftedHostCount"], 1);
    const auto view = call("ai_run_get", {{"runId", reply.value["driftId"]}});
    // Two packages differ on one host, hence one drifted host; package drift brings no remediation
    // cards.
    EXPECT_EQ(json::write(view.value["events"][1]["payload"]),
              R"({"driftedHostCount":1,"hostCount":2,"kind":"packages","remediationPlanCount":0})");
}

// Calls the card builder directly with the same item for two hosts. The connected one gets its
// card, which shows that the item is good for one and that the empty result comes from the missing
// session.
TEST_F(FleetDriftProbeTest, AHostWithoutASessionGetsNoCards) {
    const std::vector<services::ai::fleet_drift::FleetDriftItem> items{
        {"service.ssh.service", "missing", "enabled", std::nullopt}};
    const auto& ssh = *m_app.state.find<services::ssh::service::SshService>();
    EXPECT_EQ(services::ai::fleet_drift::service_remediation_plans("d", {m_b, "bravo", true}, items, 1, ssh, "alpha")
                  .size(),
              1u);
    EXPECT_TRUE(services::ai::fleet_drift::service_remediation_plans("d", {"nowhere", "gone", false}, items, 1, ssh,
                                                                     "alpha")
                    .empty());
}

TEST_F(FleetDriftProbeTest, AHostGetsFortyCardsAtMostAndNoneForAUnitNamedWithASlash) {
    set_mode("many");
    // Fifty units enabled on B only, and one whose name holds a "/": 51 differences, 40 cards.
    const auto services = approved_run("services");
    ASSERT_TRUE(services.ok) << json::write(services.value);
    EXPECT_EQ(services.value["hosts"][0]["driftCount"], 51);
    // The unit with the slash is still reported as a difference, first in key order; it only gets
    // no card.
    EXPECT_EQ(services.value["hosts"][0]["items"][0]["key"], "service.a/b.service");
    const auto& cards = services.value["remediationPlans"];
    ASSERT_EQ(cards.size(), 40u);
    EXPECT_EQ(cards[0]["title"], "Remediate extra-10.service on bravo");
    // Forty cards run from extra-10 to extra-49, and the ten units after that are cut. Had the
    // slash unit taken a place, the last card would be extra-48.
    EXPECT_EQ(cards[39]["title"], "Remediate extra-49.service on bravo");
}

// B's awk writes a password to standard error and exits with 2. The error text must reach the
// report with that part replaced, and the failure must stay with its host.
TEST_F(FleetDriftProbeTest, AHostWhoseProbeFailsIsReportedRedactedAndTheRunCompletes) {
    set_mode("fail");
    const auto reply = approved_run("packages");
    ASSERT_TRUE(reply.ok) << json::write(reply.value);
    EXPECT_EQ(json::write(reply.value["hosts"][0]),
              R"({"hostId":")" + m_b +
                  R"(","label":"bravo","status":"failed","factCount":0,"driftCount":0,"omittedCount":0,"items":[],)"
                  R"("error":"Read-only drift probe failed: [redacted:ssh_password]"})");
    // A failed host counts as neither drifted nor a reason to fail the run.
    EXPECT_EQ(reply.value["driftedHostCount"], 0);
    EXPECT_EQ(call("ai_run_get", {{"runId", reply.value["driftId"]}}).value["run"]["status"], "completed");
}

// Goes from drift to a command run on the host. A unit enabled only on B gets a disable card, one
// enabled only on A an enable card, and cron, enabled on both, gets none.
TEST_F(FleetDriftProbeTest, DriftedServicesGetRemediationCardsToApproveAndRun) {
    set_mode("services");
    const auto reply = approved_run("services");
    ASSERT_TRUE(reply.ok) << json::write(reply.value);
    const std::string drift_id = reply.value["driftId"];
    const auto& cards = reply.value["remediationPlans"];
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]["title"], "Remediate extra-x.service on bravo");
    EXPECT_EQ(cards[0]["action"]["command"], "sudo systemctl disable --now -- extra-x.service");
    EXPECT_EQ(cards[0]["action"]["summary"], "Disable extra-x.service to match the reference host");
    EXPECT_EQ(cards[1]["title"], "Remediate ssh.service on bravo");
    EXPECT_EQ(cards[1]["action"]["command"], "sudo systemctl enable --now -- ssh.service");
    // The rollback is the opposite command for the same unit. The "--" in both ends the options,
    // so a unit name starting with a dash cannot be read as one.
    EXPECT_EQ(json::write(cards[1]["action"]["reasons"]),
              R"(["Fleet drift: Enable ssh.service to match alpha.","Rollback: sudo systemctl disable --now -- ssh.service"])");
    for (const auto& card : cards) {
        EXPECT_EQ(card["action"]["risk"], "execute");
        EXPECT_EQ(card["planKind"], "shell");
        EXPECT_EQ(card["runId"], drift_id);
        EXPECT_EQ(card["target"]["kind"], "ssh");
        // Cards are bound to the session of the host that drifted, not to the reference's.
        EXPECT_EQ(card["target"]["sessionId"], m_b_session);
    }
    EXPECT_NE(cards[0]["planGroupId"], cards[1]["planGroupId"]);

    const std::string card_id = cards[1]["id"];
    // Even the exact command the card proposes is refused until the card is approved.
    const auto early = call("ai_plan_execute", {{"planId", card_id},
                                                {"sessionId", m_b_session},
                                                {"sessionKind", "ssh"},
                                                {"command", "sudo systemctl enable --now -- ssh.service"},
                                                {"runId", drift_id}});
    ASSERT_FALSE(early.ok);
    EXPECT_EQ(early.value["message"], "Approve this plan card before running it.");
    // The edit replaces the sudo command with an echo, so the test can run the card without
    // touching the machine's services.
    const auto approved = call("ai_plan_approve", {{"decision",
                                                    {{"planId", card_id},
                                                     {"outcome", "edited"},
                                                     {"command", "echo drift-ok"},
                                                     {"runId", drift_id}}}});
    ASSERT_TRUE(approved.ok) << json::write(approved.value);
    // Remembers how many events there are before the run, so that only output arriving afterwards
    // can satisfy the last check.
    const auto from = m_events.all().size();
    // The trailing newline differs from the approved text and is still accepted as the same
    // command.
    const auto executed = call("ai_plan_execute", {{"planId", card_id},
                                                   {"sessionId", m_b_session},
                                                   {"sessionKind", "ssh"},
                                                   {"command", "echo drift-ok\n"},
                                                   {"runId", drift_id}});
    ASSERT_TRUE(executed.ok) << json::write(executed.value);
    EXPECT_TRUE(output_contains(m_b_session, "drift-ok", from));
}

} // namespace
