// ai_agent_runtimes_list, ai_agent_handoff_preview and ai_agent_handoff_decide through the command
// table, with stand-in agent programs in a folder that is the whole PATH and a home of the test's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "chat_run_fixture.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using test_support::error_record;

// The clock starts here, so the expected times are plain sums: a preview made at once expires at
// 1,700,000,900.
constexpr std::int64_t agents_epoch = 1'700'000'000;
// The spaces around codex check that the runtime id is trimmed before it is looked up, and the
// token assignment gives the redaction something to replace.
const std::string codex_ask = R"({"input":{"runtimeId":" codex ","request":)"
                              R"({"mode":"ask","userMessage":"fix token=abcdefgh12345","stream":false}}})";

// The base class is constructed before this class's members, so PATH and HOME are still the outer
// ones while the harness is built, and are replaced by the time the constructor body below runs.
class AiAgentsTest : public chat_run_test::ChatRunHarness {
protected:
    AiAgentsTest() {
        install("codex", 0755);
        install("cursor", 0755);
        // Present on PATH but without an execute bit, so claude has to be reported as not
        // installed. A lookup that only tested for the file's existence would fail the list test.
        install("claude", 0644);
        const auto real_agent = m_home.path() / "real-cursor-agent";
        test_support::write_file(real_agent, "#!/bin/sh\n");
        ::chmod(real_agent.c_str(), 0755);
        // The target lies outside the PATH folder, so the program can be found only through this
        // link. The list test expects the link's own path, not the resolved one.
        std::filesystem::create_symlink(real_agent, m_bin.path() / "cursor-agent");
        m_db.clock().set(agents_epoch);
    }

    // Calling this again for the same name rewrites the file and changes its mode, which is how a
    // test turns claude into an installed program halfway through. The explicit chmod makes the
    // final mode independent of the umask.
    void install(const std::string& name, mode_t mode) {
        test_support::write_file(m_bin.path() / name, "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(::chmod((m_bin.path() / name).c_str(), mode), 0);
    }
    std::string bin(const std::string& name) const { return (m_bin.path() / name).string(); }

    // The message goes through the JSON writer, so line breaks and tabs in it are escaped and
    // reach the command intact.
    std::string preview_of(const std::string& runtime_id, const std::string& message) {
        return json::write(
            nlohmann::ordered_json{{"input",
                                    {{"runtimeId", runtime_id},
                                     {"request", {{"mode", "ask"}, {"userMessage", message}, {"stream", false}}}}}});
    }
    // A handoff prepared for the runtime; its id.
    std::string prepared(const std::string& runtime_id) {
        // The test must have called enable() first, because the command refuses a preview while
        // the AI settings are off.
        return ok("ai_agent_handoff_preview", preview_of(runtime_id, "look at the logs"))["handoffId"];
    }
    // The three values are passed on untouched, so a test can send padded or wrongly capitalised
    // ones.
    std::string decision(const std::string& id, const std::string& runtime_id, const std::string& outcome) {
        return json::write(
            nlohmann::ordered_json{{"input", {{"handoffId", id}, {"runtimeId", runtime_id}, {"outcome", outcome}}}});
    }
    // The audit trail, oldest first: action|plan|target kind|target label|result|run|conversation|command.
    std::vector<std::string> audit_rows() {
        auto lease = m_db.pool()->acquire().value();
        // In SQLite, joining text with NULL yields NULL, so the nullable columns go through
        // ifnull; otherwise one missing run id would blank the whole row. The plan_id column holds
        // the handoff id.
        auto select = lease
                          ->prepare("SELECT action || '|' || plan_id || '|' || target_kind || '|' || target_label "
                                    "|| '|' || result_status || '|' || ifnull(run_id, 'null') || '|' || "
                                    "ifnull(conversation_id, 'null') || '|' || ifnull(command, 'null') "
                                    "FROM ai_audit ORDER BY rowid")
                          .value();
        std::vector<std::string> rows;
        while (select.step().value())
            rows.push_back(select.column_text(0));
        return rows;
    }

    // Declaration order matters: the two environment overrides below read these folders' paths in
    // their initialisers, so the folders must be declared first. Destruction runs the other way,
    // overrides before folders.
    test_support::TempDir m_bin;
    test_support::TempDir m_home;
    test_support::ScopedEnv m_path{"PATH", m_bin.path().string()};
    test_support::ScopedEnv m_home_env{"HOME", m_home.path().string()};
};

// The answer is compared as exact text, so the order of the runtimes and of the keys inside each
// record is checked along with the values.
TEST_F(AiAgentsTest, TheListShowsEveryProgramAsInstalledAtThatMoment) {
    const std::string codex = R"({"id":"codex","label":"Codex CLI","runtimeKind":"cli","installed":true,)"
                              R"("executablePath":")" +
                              bin("codex") + "\"}";
    const std::string cursor_agent = R"({"id":"cursor_agent","label":"Cursor Agent","runtimeKind":"cli",)"
                                     R"("installed":true,"executablePath":")" +
                                     bin("cursor-agent") + "\"}";
    const std::string cursor = R"({"id":"cursor","label":"Cursor","runtimeKind":"desktop","installed":true,)"
                               R"("executablePath":")" +
                               bin("cursor") + "\"}";
    // No program for this runtime is placed in the folder, so it is listed with a null path rather
    // than left out.
    const std::string t3 =
        R"({"id":"t3_code","label":"T3 Code","runtimeKind":"cli","installed":false,"executablePath":null})";
    EXPECT_EQ(
        json::write(ok("ai_agent_runtimes_list", "{}")),
        "[" + codex +
            R"(,{"id":"claude","label":"Claude Code","runtimeKind":"cli","installed":false,"executablePath":null},)" +
            cursor_agent + "," + cursor + "," + t3 + "]");

    // Nothing is remembered between calls.
    install("claude", 0755);
    // Index 1 is claude, whose path was null in the first answer. The same process now finds it
    // because the file has become executable.
    EXPECT_EQ(ok("ai_agent_runtimes_list", "{}")[1]["executablePath"], bin("claude"));
}

TEST_F(AiAgentsTest, APreviewShowsTheRedactedTaskAndContextWithoutWritingAnything) {
    enable();
    const auto preview = ok("ai_agent_handoff_preview", codex_ask);
    // Collecting the keys in order makes the comparison fail on a key that is added, missing or
    // moved.
    std::vector<std::string> keys;
    for (const auto& item : preview.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"handoffId", "runtime", "task", "contextPreview", "redactionCount",
                                              "includedLayers", "contextCharCount", "expiresAt", "approvalRequired",
                                              "launchAvailable", "excludedData"}));
    EXPECT_EQ(json::write(preview["runtime"]), json::write(ok("ai_agent_runtimes_list", "{}")[0]));
    // The whole assignment is replaced, name included: "token=abcdefgh12345" leaves no "token="
    // behind.
    EXPECT_EQ(preview["task"], "fix [redacted:secret_assignment]");
    const std::string context = preview["contextPreview"];
    EXPECT_NE(context.find("fix [redacted:secret_assignment]"), std::string::npos) << context;
    EXPECT_EQ(context.find("abcdefgh12345"), std::string::npos) << context;
    // The marker stands in both the task and the context, yet one secret in the request counts
    // once.
    EXPECT_EQ(preview["redactionCount"], 1);
    EXPECT_EQ(json::write(preview["includedLayers"]), R"(["L0:user"])");
    // The count is taken over the redacted context that is shown, not over the original message.
    EXPECT_EQ(preview["contextCharCount"], json::character_count(context));
    EXPECT_EQ(preview["expiresAt"], agents_epoch + 900);
    EXPECT_EQ(preview["approvalRequired"], true);
    EXPECT_EQ(preview["launchAvailable"], true);
    EXPECT_EQ(json::write(preview["excludedData"]),
              R"(["Saved provider API keys","SSH passwords and key passphrases","Private key material",)"
              R"("Local agent credentials and configuration"])");
    // Checked after a successful preview: neither a run, an event nor an audit row exists until a
    // decision is made.
    for (const char* table : {"ai_runs", "ai_run_events", "ai_audit"})
        EXPECT_EQ(row_count(table), "0") << table;

    // A desktop program can be previewed, not launched.
    EXPECT_EQ(ok("ai_agent_handoff_preview", preview_of("cursor", "open it"))["launchAvailable"], false);
}

// The steps build on each other: the settings start disabled, and each later change exposes the
// next refusal. Moving a step changes which message comes back.
TEST_F(AiAgentsTest, APreviewIsRefusedForAnUnknownOrMissingProgramTheGateOrTheOrganizationPolicy) {
    const auto refused = [&](const std::string& args) { return rejected("ai_agent_handoff_preview", args); };
    const std::string disabled = "Harbrek AI is disabled. Enable it in Settings \u2192 Harbrek AI.";
    // The program is resolved before the settings are read.
    EXPECT_EQ(refused(preview_of("Codex", "fix it")), error_record("VALIDATION", "Select a supported local agent."));
    // The settings are still disabled here, yet the missing program is what gets reported, under
    // its label and not its id.
    EXPECT_EQ(refused(preview_of("claude", "fix it")),
              error_record("VALIDATION", "Claude Code is not installed or is not available on PATH."));
    // codex resolves, so the same disabled settings now give the refusal.
    EXPECT_EQ(refused(codex_ask), error_record("VALIDATION", disabled));

    enable(R"("localOnly":true)");
    EXPECT_EQ(refused(codex_ask),
              error_record("VALIDATION", "Local-only mode is on. Coding agents are not started because they may send "
                                         "the context off this machine."));
    // Turns local-only mode off again; the successful preview at the end depends on it.
    enable();
    // A message of nothing but whitespace counts as empty.
    EXPECT_EQ(refused(preview_of("codex", " \n\t ")),
              error_record("VALIDATION", "Describe the task before preparing an agent handoff."));
    // The runtime id is matched against the organization's provider list, so a list holding just
    // openai blocks codex, and one naming codex lets it through.
    m_db.execute(R"(UPDATE enterprise_org SET allowed_providers_json = '["openai"]')");
    EXPECT_EQ(refused(codex_ask), error_record("VALIDATION", "Organization policy blocks provider 'codex'."));
    m_db.execute(R"(UPDATE enterprise_org SET allowed_providers_json = '["codex"]')");
    EXPECT_TRUE(call("ai_agent_handoff_preview", codex_ask).ok);
}

TEST_F(AiAgentsTest, ADecisionIsFinalAuditedEachTimeAndExpiresWithItsPreview) {
    enable();
    const std::string codex = prepared("codex");
    // A mismatched runtime is refused without using up the handoff: the approval that follows
    // still succeeds, and the audit list further down has no row for this attempt.
    EXPECT_EQ(rejected("ai_agent_handoff_decide", decision(codex, "claude", "approved")),
              error_record("VALIDATION", "The selected agent changed after preview. Prepare a fresh handoff."));
    // Id and outcome are padded on purpose; the answer shows both trimmed.
    const std::string approved =
        json::write(ok("ai_agent_handoff_decide", decision(" " + codex, "codex", " approved ")));
    EXPECT_EQ(approved, R"({"handoffId":")" + codex +
                            R"(","runtimeId":"codex","runtimeLabel":"Codex CLI",)"
                            R"("outcome":"approved","decidedAt":)" +
                            std::to_string(agents_epoch) + R"(,"launchAvailable":true})");
    m_db.clock().advance(30);
    // Thirty seconds on, the repeat returns the identical text, so decidedAt stays at the first
    // decision's time and does not become 1,700,000,030.
    EXPECT_EQ(json::write(ok("ai_agent_handoff_decide", decision(codex, "codex", "approved"))), approved);
    EXPECT_EQ(rejected("ai_agent_handoff_decide", decision(codex, "codex", "rejected")),
              error_record("VALIDATION", "This agent handoff already has a different decision."));
    // The outcome is trimmed but its case counts. The message is about the outcome and not about a
    // differing decision, so the value is checked before it is compared with the stored one.
    EXPECT_EQ(rejected("ai_agent_handoff_decide", decision(codex, "codex", "Approved")),
              error_record("VALIDATION", "Handoff outcome must be approved or rejected."));

    const std::string cursor = prepared("cursor");
    const auto rejection = ok("ai_agent_handoff_decide", decision(cursor, "cursor", "rejected"));
    EXPECT_EQ(rejection["outcome"], "rejected");
    EXPECT_EQ(rejection["launchAvailable"], false);

    const std::string approve_row = "agent_handoff_approve|" + codex + "|local_agent|Codex CLI|approved|null|null|null";
    // The approval appears twice because its repeat was audited too, while the refused calls in
    // between left no rows.
    EXPECT_EQ(audit_rows(), (std::vector<std::string>{approve_row, approve_row,
                                                      "agent_handoff_reject|" + cursor +
                                                          "|local_agent|Cursor|rejected|null|null|null"}));

    const std::string late = prepared("codex");
    // The clock moves by exactly the preview's lifetime of 900, so this pins the boundary: at the
    // moment of expiry the preview is already too old.
    m_db.clock().advance(900);
    EXPECT_EQ(
        rejected("ai_agent_handoff_decide", decision(late, "codex", "approved")),
        error_record("VALIDATION", "This agent handoff preview expired. Prepare a fresh preview before approving."));
    // The first late attempt discards the expired preview, so the second finds nothing and gets a
    // different error code.
    EXPECT_EQ(rejected("ai_agent_handoff_decide", decision(late, "codex", "approved")),
              error_record("NOT_FOUND", "Agent handoff preview was not found."));
    EXPECT_EQ(audit_rows().size(), 3u);
}

TEST_F(AiAgentsTest, ADecisionWhoseAuditFailsStaysAndIsAuditedWhenRepeated) {
    enable();
    const std::string codex = prepared("codex");
    // With the table renamed, writing the audit row fails while the rest of the database keeps
    // working.
    m_db.execute("ALTER TABLE ai_audit RENAME TO ai_audit_away");
    EXPECT_FALSE(call("ai_agent_handoff_decide", decision(codex, "codex", "approved")).ok);
    m_db.execute("ALTER TABLE ai_audit_away RENAME TO ai_audit");
    // The failed call had already recorded the approval, so the opposite outcome is refused as a
    // change of decision.
    EXPECT_EQ(rejected("ai_agent_handoff_decide", decision(codex, "codex", "rejected")),
              error_record("VALIDATION", "This agent handoff already has a different decision."));
    EXPECT_EQ(ok("ai_agent_handoff_decide", decision(codex, "codex", "approved"))["decidedAt"], agents_epoch);
    // The one row comes from the repeat. This is why a repeated decision has to write its audit
    // row again instead of returning early.
    EXPECT_EQ(audit_rows().size(), 1u);
}

} // namespace
