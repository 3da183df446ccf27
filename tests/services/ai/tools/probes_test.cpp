// The diagnostic probes: which results each kind gets, what text they read, their fixed texts on a
// fresh database, the package names read from dependency errors and the checklists by kind.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/prompts/diagnostics.h"
#include "services/ai/tools/probes.h"
#include "support/database.h"

namespace {

namespace probes = services::ai::tools::probes;
using services::ai::model::ContextHost;
using services::ai::model::ContextPack;
using services::ai::model::ContextSelection;
using services::ai::tools::executor::ToolResult;
using ProbeNames = std::vector<std::string>;

// Expected in two places, as the guidance result of a probe run and as the answer of
// probe_guidance for a kind it does not know, so it is kept once here.
constexpr const char* probes_general_guidance =
    "General diagnostic guidance: start from the first error in scrollback, confirm host/session context, use "
    "read-only probes before mutating commands, and escalate to multi-step plans when needed.";

ContextHost probes_host() {
    // Only the address and port are set. The doctor text therefore shows "unknown" for the auth
    // method and "?" for the username.
    return ContextHost{.address = "10.0.0.5", .port = 22};
}

class DiagnosticProbesTest : public ::testing::Test {
protected:
    // A failed run is reported and then read as an empty list, so the helpers below can go on
    // without a value. Tests that expect a failure call run_diagnostic_probes directly instead.
    std::vector<ToolResult> probed(const ContextPack& pack, std::optional<std::string> kind) {
        auto results = runtime::block_on(probes::run_diagnostic_probes(m_db.pool(), pack, std::move(kind)));
        EXPECT_TRUE(results.has_value()) << (results ? "" : results.error().message);
        return results ? std::move(*results) : std::vector<ToolResult>{};
    }
    ProbeNames names(const ContextPack& pack, std::optional<std::string> kind) {
        // Keeps the order of the results, because the table test compares order as well as
        // content.
        ProbeNames out;
        for (const ToolResult& result : probed(pack, std::move(kind)))
            out.push_back(result.name);
        return out;
    }
    // The output of the one result with that name.
    std::string output(const std::vector<ToolResult>& results, std::string_view name) {
        // Exactly one result must have the name. With none the text stays empty and with several
        // the last is returned, but in both cases the count check fails the test.
        std::string found;
        int count = 0;
        for (const ToolResult& result : results) {
            if (result.name == name) {
                found = result.output;
                ++count;
            }
        }
        EXPECT_EQ(count, 1) << name;
        return found;
    }

    test_support::TestDatabase m_db;
};

TEST_F(DiagnosticProbesTest, EachKindGetsItsRowsOfTheTableInOrder) {
    // No package name can be read from this line, so the dependency kind gives its general hints
    // instead of a conflict list.
    const std::string unmatched = "make: *** [all] Error 2\n";
    struct Case {
        std::optional<std::string> kind;
        bool host;
        std::string output;
        ProbeNames expected;
    };
    // No kind at all gives the same rows as "general". A host adds ssh_doctor and
    // ssh_config_audit, but only for kinds that include them: "permission" gets neither even with
    // a host, and "ssh_doctor" without one is left with the key audit alone.
    const Case cases[] = {
        {std::nullopt, false, "", {"weak_permission_scan", "pubkey_metadata_audit", "diagnostic_guidance"}},
        {std::nullopt,
         true,
         "",
         {"weak_permission_scan", "ssh_doctor", "ssh_config_audit", "pubkey_metadata_audit", "diagnostic_guidance"}},
        {"general", false, "", {"weak_permission_scan", "pubkey_metadata_audit", "diagnostic_guidance"}},
        {"permission", true, "", {"weak_permission_scan", "pubkey_metadata_audit"}},
        {"ssh_doctor", true, "", {"ssh_doctor", "ssh_config_audit", "pubkey_metadata_audit"}},
        {"ssh_doctor", false, "", {"pubkey_metadata_audit"}},
        {"service_failure",
         true,
         "",
         {"weak_permission_scan", "ssh_doctor", "ssh_config_audit", "diagnostic_guidance"}},
        {"dependency",
         true,
         "E: Unable to locate package foo-bar\n",
         {"dependency_conflict_scan", "diagnostic_guidance"}},
        {"dependency", true, unmatched, {"dependency_probe_hints", "diagnostic_guidance"}},
        {"stack_trace", true, "", {"diagnostic_guidance"}},
        {"log_analyzer", true, "", {"diagnostic_guidance"}},
        {"port_conflict", true, "", {"diagnostic_guidance"}},
        // The kind is matched exactly: anything else gets nothing at all.
        {"Permission", true, "", {}},
        {"", true, "", {}},
        {" general", true, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.value_or("(none)") + (c.host ? " with host" : ""));
        // This sets the output even when the text is empty, so in these cases the output is
        // present but blank, not absent.
        ContextPack pack{.recent_output = c.output};
        if (c.host)
            pack.host = probes_host();
        EXPECT_EQ(names(pack, c.kind), c.expected);
    }
}

TEST_F(DiagnosticProbesTest, AnExplainRunWithAHostAndNoOutputGetsTheFixedTexts) {
    // The recent output is left unset, as are the error block and the selection, so the permission
    // scan has no text to look at and reports nothing found.
    ContextPack pack{.mode = "explain"};
    pack.host = probes_host();
    const auto results = probed(pack, std::nullopt);
    EXPECT_EQ(output(results, "weak_permission_scan"), "No obvious world-writable paths detected in attached output.");
    // The target is the address and port of probes_host(). The trust line and the key audit
    // further down come from look-ups in a database with no stored fingerprints or keys, so a
    // stored row would change them.
    EXPECT_EQ(output(results, "ssh_doctor"), "Target: 10.0.0.5:22\n"
                                             "Auth method (metadata): unknown\n"
                                             "Username: ?\n"
                                             "Known-host trust: no stored fingerprint for this address yet.\n"
                                             "Symptoms to check: host key mismatch, wrong port, firewall, or key-based "
                                             "auth failure.");
    EXPECT_EQ(output(results, "ssh_config_audit"),
              "SSH configuration audit (from context only — propose approved reads for live files):\n"
              "- Compare auth method vs. symptoms (key vs password vs agent).\n"
              "- Check PermitRootLogin / PasswordAuthentication only if user approves reading sshd_config.");
    EXPECT_EQ(output(results, "pubkey_metadata_audit"), "No imported keys in Harbrek key manager.");
    EXPECT_EQ(output(results, "diagnostic_guidance"), probes_general_guidance);
}

TEST_F(DiagnosticProbesTest, TheDependencyResultsHaveTheirFixedTexts) {
    // The names are listed one to a line in byte order, and the advice follows after a blank line.
    const auto found = probed(ContextPack{.recent_output = "E: Unable to locate package foo-bar\n"}, "dependency");
    EXPECT_EQ(output(found, "dependency_conflict_scan"),
              "Dependency conflicts detected in scrollback (package names extracted):\n- foo-bar\n- to\n\n"
              "Propose read-only version/policy probes (`apt-cache policy`, `rpm -q`, `npm ls`, `pip check`) via Plan "
              "Card before upgrades.");
    // The run passes on the checklist of its kind unchanged. Its wording is checked once, in the
    // ProbeGuidance test below.
    EXPECT_EQ(output(found, "diagnostic_guidance"), services::ai::diagnostics::probe_guidance("dependency"));

    // With no text from any source the names cannot be read either, and the hints take the place
    // of the scan.
    const auto none = probed(ContextPack{}, "dependency");
    EXPECT_EQ(output(none, "dependency_probe_hints"),
              "Dependency probes (read-only): try `dpkg -l | grep <pkg>`, `rpm -qa | grep`, `apt-cache policy`, "
              "`npm ls --depth=0`, `pip check`, `ldd <binary>`, or `docker image inspect`. Propose only via "
              "```bash``` Plan Card.");
}

// The probes read the recent output when there is any (even empty), else the error block, else the selection.
TEST_F(DiagnosticProbesTest, TheProbeTextIsTheFirstOfOutputErrorBlockAndSelection) {
    // A long listing line whose last three mode letters, rwx, let everyone write. The scan quotes
    // the whole line after "- ".
    const std::string weak = "drwxrwxrwx 2 root root 4096 /srv/shared";
    const std::string found = "Possible weak permissions in scrollback:\n- " + weak + "\n";
    const std::string nothing = "No obvious world-writable paths detected in attached output.";
    struct Case {
        const char* name;
        ContextPack pack;
        std::string expected;
    };
    // Each case puts the weak line where only the right choice of source gives the expected text.
    // In "empty output wins" it sits in both the selection and the error block, so moving on from
    // the empty output would report it.
    const Case cases[] = {
        {"output",
         {.selection = ContextSelection{"terminal", "ok"}, .recent_output = weak, .error_block = "ok"},
         found},
        {"empty output wins",
         {.selection = ContextSelection{"terminal", weak}, .recent_output = "", .error_block = weak},
         nothing},
        {"error block", {.selection = ContextSelection{"terminal", "ok"}, .error_block = weak}, found},
        {"selection", {.selection = ContextSelection{"terminal", weak}}, found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "permission" kind runs the scan without needing a host, so the packs need nothing
        // but their text.
        EXPECT_EQ(output(probed(c.pack, "permission"), "weak_permission_scan"), c.expected);
    }
}

TEST_F(DiagnosticProbesTest, AFailedLookupFailsTheProbes) {
    ContextPack pack;
    pack.host = probes_host();
    // The doctor looks up the stored fingerprint of the host address, so with this table gone the
    // look-up fails. The whole run then fails instead of returning the results it could still
    // make.
    m_db.execute("DROP TABLE known_hosts");
    EXPECT_FALSE(runtime::block_on(probes::run_diagnostic_probes(m_db.pool(), pack, "ssh_doctor")).has_value());
    // Without a host the doctor does not look, but the key listing still does.
    m_db.execute("DROP TABLE keys");
    EXPECT_FALSE(
        runtime::block_on(probes::run_diagnostic_probes(m_db.pool(), ContextPack{}, "permission")).has_value());
    // A kind without a lookup does not notice.
    EXPECT_TRUE(runtime::block_on(probes::run_diagnostic_probes(m_db.pool(), pack, "port_conflict")).has_value());
}

TEST(DependencyConflicts, NamesComeFromEveryPatternThroughTheStopListInByteOrder) {
    struct Case {
        std::string line;
        ProbeNames expected;
    };
    // A name must be 2 to 80 bytes long: "to" and "xy" are kept and "X" is dropped, and 80 letters
    // pass where 81 are left out entirely, not cut short. A name found by more than one pattern is
    // listed once.
    const Case cases[] = {
        // "E" is too short; unable, locate and package are stop words; "to" is not.
        {"E: Unable to locate package foo-bar\n", {"foo-bar", "to"}},
        // The first pattern keeps the colon, the third does not; not and installed are stop words.
        {"Package libfoo: not installed", {"libfoo", "libfoo:"}},
        // Quotes around a name are not part of it; conflicts and with are stop words.
        {"conflicts with 'libfoo2'", {"libfoo2"}},
        // "a:" is one byte long once its colon is set aside; "broken" itself is no stop word.
        {"Package a: broken", {"broken"}},
        // Lines without a dependency word are not looked at; a carriage return ends the line.
        {"error: libssl.so.3 missing\r\nunmet xy\r\n", {"unmet", "xy"}},
        {"Package X", {}},
        {"package " + std::string(80, 'x'), {std::string(80, 'x')}},
        {"package " + std::string(81, 'x'), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(probes::parse_dependency_conflicts(c.line), c.expected);
    }
}

TEST(DependencyConflicts, MoreThanTwentyNamesGiveTheTwentySmallestInByteOrder) {
    // There are 27 names, n24 down to n00 and then Zed and Abc. Keeping the first twenty met would
    // give n24 to n05, so the result is right only if all are gathered and sorted before the cut.
    std::string line = "package";
    for (int n = 24; n >= 0; --n)
        line += " n" + std::string(n < 10 ? "0" : "") + std::to_string(n);
    line += " Zed Abc";
    // Capitals sort before small letters in byte order, so the two names at the end of the line
    // come first. They take two of the twenty places and n00 to n17 fill the other eighteen.
    ProbeNames expected{"Abc", "Zed"};
    for (int n = 0; n < 18; ++n)
        expected.push_back("n" + std::string(n < 10 ? "0" : "") + std::to_string(n));
    EXPECT_EQ(probes::parse_dependency_conflicts(line), expected);
}

// An unknown kind is treated differently here than in a probe run: probe_guidance falls back to
// the general text, while run_diagnostic_probes returns no results for it.
TEST(ProbeGuidance, EachKindHasItsChecklistAndAnyOtherTheGeneralOne) {
    struct Case {
        const char* kind;
        const char* text;
    };
    // The texts are compared in full, so any change of wording in the checklists has to be made
    // here too. The last two rows show that the kind is matched with its letter case and that an
    // empty one counts as unknown.
    const Case cases[] = {
        {"ssh_doctor", "SSH doctor checklist: verify address/port, username, auth method, known-host fingerprint "
                       "changes, and whether harbrek/jump settings apply. Propose verbose `ssh -vvv` only after user "
                       "approval."},
        {"permission", "Permission checklist: owner/group/mode, parent directory execute bit, ACLs, sudoers, SELinux "
                       "denials. Avoid chmod 777; propose least-privilege fixes."},
        {"dependency", "Dependency checklist: package manager conflicts, pinned versions, missing .so files, and "
                       "container image drift. Propose read-only version queries before upgrades."},
        {"stack_trace", "Stack trace checklist: find the innermost application frame, note language/runtime version, "
                        "and check for missing modules or ABI mismatches. Propose read-only file/line inspection "
                        "commands."},
        {"log_analyzer",
         "Log analyzer checklist: capture the first ERROR/FATAL line, note timezone skew, check rotated "
         "logs, and correlate with recent deploys or cron jobs. Propose `journalctl -u <unit> --since` "
         "or `tail -n 200` via Plan Card."},
        {"port_conflict", "Port conflict checklist: confirm LISTEN sockets, stale processes, duplicate bind attempts, "
                          "and firewall rules. Propose `ss -tlnp` or equivalent via Plan Card."},
        {"service_failure", "Service failure checklist: `systemctl status`, recent restarts, config syntax tests, disk "
                            "space, and dependency units. Prefer status/logs before restart."},
        {"general", probes_general_guidance},
        {"Port_conflict", probes_general_guidance},
        {"", probes_general_guidance},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(services::ai::diagnostics::probe_guidance(c.kind), c.text);
    }
}

} // namespace
