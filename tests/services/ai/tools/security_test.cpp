// The security heuristics: the weak-permission scan, the SSH doctor over stored server keys and
// saved keys on a fresh database, the configuration hints, and the hardening of plan cards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/tools/security.h"
#include "support/database.h"
#include "json/utf8.h"

namespace {

namespace security = services::ai::security;
using services::ai::model::ContextHost;
using services::ai::model::ContextPack;
using services::ai::model::RiskClass;
using services::ai::plan::Plan;
using SecurityLines = std::vector<std::string>;

SecurityLines security_lines(const std::string& text) {
    const auto lines = json::split_lines(text);
    return {lines.begin(), lines.end()};
}

TEST(WeakPermissionScan, FindingsAreTrimmedCutSortedUniqueAndAtMostEight) {
    std::string twelve;
    for (int n = 11; n >= 0; --n)
        twelve += "drwxrwxrwx 2 root root 4096 /srv/dir" + std::to_string(n % 10) + "\n";
    SecurityLines first_eight;
    for (int n = 0; n < 8; ++n)
        first_eight.push_back("drwxrwxrwx 2 root root 4096 /srv/dir" + std::to_string(n));

    const std::string long_line = "-rwxrwxrwx 1 root root 0 /" + std::string(300, 'a');
    // Characters, not bytes: each "é" is two.
    const std::string wide_line = "world-writable " + [] {
        std::string accents;
        for (int n = 0; n < 200; ++n)
            accents += "\u00e9";
        return accents;
    }();
    std::string wide_cut = "world-writable ";
    for (int n = 0; n < 145; ++n)
        wide_cut += "\u00e9";

    struct Case {
        const char* name;
        std::string text;
        SecurityLines expected;
    };
    const Case cases[] = {
        {"twelve lines", twelve, first_eight},
        {"300 characters", long_line, {long_line.substr(0, 160)}},
        {"multi-byte", wide_line, {wide_cut}},
        {"trimmed, carriage return dropped", "  chmod o+w /tmp/x  \r\n\n   \n", {"chmod o+w /tmp/x"}},
        {"every marker",
         "a mode 777 b\nx 777 y\nworld-writable\n-rwxrwxrwx f\n",
         {"-rwxrwxrwx f", "a mode 777 b", "world-writable", "x 777 y"}},
        {"no marker, case matters", "drwxr-xr-x 2 root\nRWXRWXRWX\nchmod 0777 x\n777 at the start\nmode 0777\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(security::scan_weak_permissions(c.text), c.expected);
    }
}

TEST(WeakPermissionScan, FindingsTextListsEachFindingOrSaysThereIsNone) {
    EXPECT_EQ(security::format_weak_permission_findings({}),
              "No obvious world-writable paths detected in attached output.");
    EXPECT_EQ(security::format_weak_permission_findings({"a o+w", "b 777 c"}),
              "Possible weak permissions in scrollback:\n- a o+w\n- b 777 c\n");
}

TEST(SshConfigAudit, AFourthLineWhenARecentCommandMentionsSshOrADenial) {
    struct Case {
        SecurityLines recent;
        std::size_t lines;
    };
    const Case cases[] = {
        {{}, 3},
        {{"ls", "ssh web"}, 4},
        {{"scp x y: Permission denied (publickey)"}, 4},
        {{"sshd -t", "permission denied", "ssh"}, 3},
    };
    for (const Case& c : cases) {
        const std::string text = security::ssh_config_audit_hints(ContextPack{.recent_commands = c.recent});
        const SecurityLines lines = security_lines(text);
        EXPECT_EQ(lines.size(), c.lines) << text;
        if (lines.size() == 4) {
            EXPECT_EQ(lines[3], "- Recent commands mention ssh or permission denied — verify username, key, and host "
                                "alias.");
        }
    }
}

class SshDoctorTest : public ::testing::Test {
protected:
    void known_host(const std::string& id, const std::string& identity, int seen) {
        m_db.execute("INSERT INTO known_hosts (id, address, algorithm, fingerprint, key_type, first_seen_at, "
                     "last_seen_at) VALUES ('" +
                     id + "', '" + identity + "', 'ed25519', 'SHA256:" + id + "', 'ssh-ed25519', " +
                     std::to_string(seen) + ", " + std::to_string(seen + 1) + ")");
    }
    std::string doctor(ContextHost host) {
        auto text = runtime::block_on(security::ssh_doctor_summary(m_db.pool(), std::move(host)));
        EXPECT_TRUE(text.has_value());
        return text.value_or("");
    }

    test_support::TestDatabase m_db;
};

TEST_F(SshDoctorTest, SevenStoredKeysAreCountedAndFiveListed) {
    for (int n = 1; n <= 7; ++n)
        known_host("fp" + std::to_string(n), "10.0.0.5:22", 100 * n);
    // Another port is another identity.
    known_host("other", "10.0.0.5:2222", 1);

    const SecurityLines lines = security_lines(
        doctor(ContextHost{.address = "10.0.0.5", .port = 22, .username = "deploy", .auth_method = "key"}));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "Target: 10.0.0.5:22");
    EXPECT_EQ(lines[1], "Auth method (metadata): key");
    EXPECT_EQ(lines[2], "Username: deploy");
    EXPECT_EQ(lines[3], "Known-host entries: 7");
    SecurityLines stored;
    for (int n = 1; n <= 7; ++n)
        stored.push_back("- ed25519 SHA256:fp" + std::to_string(n) + " (first seen " + std::to_string(100 * n) +
                         ", last seen " + std::to_string(100 * n + 1) + ")");
    for (std::size_t index = 4; index < lines.size(); ++index)
        EXPECT_NE(std::ranges::find(stored, lines[index]), stored.end()) << lines[index];
}

TEST_F(SshDoctorTest, AHostWithoutAddressOrPortIsLookedUpAsQuestionMarkAndPort22) {
    known_host("unknown", "?:22", 5);
    const SecurityLines lines = security_lines(doctor(ContextHost{}));
    EXPECT_EQ(lines, (SecurityLines{"Target: ?:22", "Auth method (metadata): unknown", "Username: ?",
                                    "Known-host entries: 1", "- ed25519 SHA256:unknown (first seen 5, last seen 6)"}));
}

TEST_F(SshDoctorTest, KeysAreListedNewestFirstAsMetadataOnly) {
    auto none = runtime::block_on(security::pubkey_metadata_summary(m_db.pool()));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, "No imported keys in Harbrek key manager.");

    m_db.execute("INSERT INTO keys (id, name, fingerprint, algorithm, public_key, keychain_id, created_at) VALUES "
                 "('k1', 'old', 'SHA256:old', 'rsa', 'ssh-rsa AAAAold', 'kc1', 100), "
                 "('k2', 'deploy', 'SHA256:new', 'ed25519', 'ssh-ed25519 AAAAnew', 'kc2', 200)");
    auto listed = runtime::block_on(security::pubkey_metadata_summary(m_db.pool()));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, "deploy · ed25519 · fingerprint SHA256:new · created 200\n"
                       "old · rsa · fingerprint SHA256:old · created 100");
}

TEST_F(SshDoctorTest, FailedLookupsAreErrors) {
    m_db.execute("DROP TABLE known_hosts");
    m_db.execute("DROP TABLE keys");
    EXPECT_FALSE(runtime::block_on(security::ssh_doctor_summary(m_db.pool(), ContextHost{})).has_value());
    EXPECT_FALSE(runtime::block_on(security::pubkey_metadata_summary(m_db.pool())).has_value());
}

TEST(HardenPlans, ACommandWithSecretMaterialBecomesDestructiveWithOneReason) {
    constexpr const char* secret_reason = "Command may contain secret material — edit or copy manually.";
    struct Case {
        const char* name;
        std::string command;
        RiskClass risk;
        SecurityLines reasons;
        RiskClass expected_risk;
        SecurityLines expected_reasons;
    };
    const Case cases[] = {
        {"one detector",
         "echo password=hunter22",
         RiskClass::Execute,
         {"Runs a shell command."},
         RiskClass::Destructive,
         {"Runs a shell command.", secret_reason}},
        {"several detectors",
         "curl -H 'Authorization: Bearer abcdefghijklmnopqrstuvwxyz012345' -u admin:password=hunter22 "
         "https://x.test/?api_key=abcdef0123456789abcdef",
         RiskClass::Mutate,
         {},
         RiskClass::Destructive,
         {secret_reason}},
        {"already speaks of a secret",
         "echo password=hunter22",
         RiskClass::Read,
         {"Reads a secret file.", "Other"},
         RiskClass::Destructive,
         {"Reads a secret file.", "Other"}},
        {"\"Secret\" is not \"secret\"",
         "echo password=hunter22",
         RiskClass::Read,
         {"Secret store"},
         RiskClass::Destructive,
         {"Secret store", secret_reason}},
        {"clean",
         "systemctl status nginx",
         RiskClass::Execute,
         {"Runs a shell command."},
         RiskClass::Execute,
         {"Runs a shell command."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Plan> cards(1);
        cards[0].action.command = c.command;
        cards[0].action.risk = c.risk;
        cards[0].action.reasons = c.reasons;
        Plan expected = cards[0];
        expected.action.risk = c.expected_risk;
        expected.action.reasons = c.expected_reasons;
        security::harden_plans(cards);
        EXPECT_EQ(cards, std::vector<Plan>{expected});
    }
}

TEST(HardenPlans, EveryCardOfTheListIsLookedAtMcpArgumentsToo) {
    std::vector<Plan> cards(3);
    cards[0].action.command = "uptime";
    cards[1].action.command = R"({"token":"ghp_abcdefghijklmnopqrstuvwxyz0123456789"})";
    cards[1].plan_kind = "mcp";
    cards[2].action.command = "export PASSWORD=hunter22";
    security::harden_plans(cards);
    EXPECT_EQ(cards[0].action.risk, RiskClass::Read);
    EXPECT_EQ(cards[1].action.risk, RiskClass::Destructive);
    EXPECT_EQ(cards[2].action.risk, RiskClass::Destructive);
}

} // namespace
