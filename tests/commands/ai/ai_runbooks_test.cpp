// The runbook commands dispatched through the command table on a fresh migrated database with the
// assistant switched off: what create, list and delete answer and refuse and the audit entries they
// leave (also when the audit trail cannot be written), and what a preparation answers and records.
#include <gtest/gtest.h>

#include "commands/command_harness.h"
#include "runtime/runtime.h"
#include "services/ai/orchestrator.h"
#include "services/ai/store/store.h"
#include "services/ai/store/store_audit.h"
#include "storage/database.h"
#include "support/log_capture.h"

namespace {

using test_support::error_record;
namespace store = services::ai::store;

// Tests drive the commands through create() and prepare(), then check the tables with count() and
// the trail with audit(). Expected audit rows come from audit_entry(), which must stay in the
// format audit() produces.
class AiRunbookCommandsTest : public test_support::CommandHarness {
protected:
    AiRunbookCommandsTest() {
        m_db.clock().use([this] { return Result<std::int64_t>(m_now); });
        m_db.execute("INSERT INTO ai_settings (id, enabled, updated_at) VALUES ('default', 0, 1)");
        m_app.state.add(std::make_shared<services::ai::orchestrator::Orchestrator>(m_db.pool(), nullptr));
    }

    // The input is pasted in as raw JSON, so a test can send keys the command does not know or a
    // tag list in an exact form.
    json::Record create(const std::string& input) { return ok("ai_runbook_create", R"({"input":)" + input + "}"); }
    // Goes through the JSON writer because the bodies contain line breaks, which have to be
    // escaped.
    std::string created_id(const std::string& title, const std::string& body) {
        return create(json::write(json::Record{{"title", title}, {"body", body}}))["id"].get<std::string>();
    }
    // The table name is joined into the SQL text, as a placeholder can't stand for an identifier.
    // The statement is declared after the lease and therefore destroyed first, while its
    // connection is still held.
    std::int64_t count(const std::string& table) {
        auto lease = m_db.pool()->acquire().value();
        auto select = lease->prepare("SELECT COUNT(*) FROM " + table).value();
        // COUNT(*) yields one row even for an empty table, so a step without a row is a failure.
        EXPECT_TRUE(select.step().value());
        return select.column_int64(0);
    }
    // The audit trail newest first, each entry without its id and time.
    std::vector<std::string> audit() {
        std::vector<std::string> entries;
        auto listed = runtime::block_on(store::list_audit(m_db.pool(), 200));
        // The loop copies each entry in order to blank the id and time, which differ from run to
        // run; what is left can be compared as exact text.
        for (auto entry : listed.value()) {
            entry.id.clear();
            entry.created_at = 0;
            entries.push_back(json::write(json::encode(entry)));
        }
        return entries;
    }
    // Builds the JSON of a cleared entry, with the empty id and zero time that audit() leaves. An
    // empty run id becomes null. The values are pasted in without escaping, so they must not
    // contain quotes or backslashes.
    static std::string audit_entry(const std::string& action, const std::string& plan_id, const std::string& kind,
                                   const std::string& label, const std::string& status,
                                   const std::string& run_id = "") {
        const std::string run = run_id.empty() ? "null" : "\"" + run_id + "\"";
        return R"({"id":"","conversationId":null,"runId":)" + run + R"(,"planId":")" + plan_id +
               R"(","action":")" + action + R"(","targetKind":")" + kind + R"(","targetLabel":")" + label +
               R"(","command":null,"resultStatus":")" + status + R"(","createdAt":0})";
    }
    // RAISE(ABORT) makes the insert fail and undoes that one statement, leaving earlier changes of
    // the same transaction in place. The trigger stays for the rest of the test.
    void fail_audit_inserts() {
        m_db.execute("CREATE TRIGGER runbook_test_no_audit BEFORE INSERT ON ai_audit BEGIN SELECT RAISE(ABORT, 'x'); "
                     "END");
    }
    // Builds the arguments and dispatches nothing, so the same helper serves accepted and refused
    // preparations.
    json::Record prepare(const std::string& runbook_id, const std::string& session_id, const std::string& kind,
                         const std::string& label) {
        return json::Record{{"input",
                             {{"runbookId", runbook_id},
                              {"sessionId", session_id},
                              {"sessionKind", kind},
                              {"targetLabel", label}}}};
    }

    std::int64_t m_now = 1'700'000'000;
};

TEST_F(AiRunbookCommandsTest, RunbookCreateAnswersTheStoredRunbookAndAuditsIt) {
    // The tags are trimmed, lowercased and freed of blanks and duplicates: " Deploy", "deploy ",
    // "NGINX" and "" end as deploy and nginx. The unknown key "severity" is ignored and missing
    // from the answer.
    const auto entry = create(R"({"title":"Deploy web","body":"```bash\nsystemctl status nginx\n```",)"
                              R"("tags":[" Deploy","deploy ","NGINX",""],"severity":"extra key"})");
    const std::string id = entry["id"];
    EXPECT_EQ(id.size(), 36u);
    // The time is read from the answer and then expected in both fields, so a new runbook must
    // have equal creation and update times.
    const std::int64_t at = entry["createdAt"];
    EXPECT_GT(at, 0);
    EXPECT_EQ(json::write(entry), R"({"id":")" + id +
                                      R"(","title":"Deploy web","body":"```bash\nsystemctl status nginx\n```",)"
                                      R"("tags":["deploy","nginx"],"createdAt":)" +
                                      std::to_string(at) + R"(,"updatedAt":)" + std::to_string(at) + "}");
    // The vector has one element, so this also proves that a create leaves a single entry. The
    // runbook id is stored in the entry's plan id.
    EXPECT_EQ(audit(), std::vector<std::string>{
                           audit_entry("runbook_create", id, "local_runbook", "Deploy web", "completed")});

    // No tags key stores none; the texts are stored trimmed.
    const auto bare = create(R"({"title":"  Disk  ","body":" df -h \n"})");
    EXPECT_EQ(bare["title"], "Disk");
    EXPECT_EQ(bare["body"], "df -h");
    EXPECT_EQ(json::write(bare["tags"]), "[]");
}

TEST_F(AiRunbookCommandsTest, RunbookCreateRefusalsWriteNothing) {
    const std::string secret_message = "Runbooks cannot store secrets, credentials, or private key material.";
    const std::string tag_message = "Runbook tags may use letters, numbers, dashes, and underscores only.";
    const std::string step_message = "Each executable runbook step must be one command line under 2,000 characters.";
    // The sizes lie one above their limits: 121 characters against 120, and 24577 bytes against 24
    // * 1024 = 24576. Nine tags are refused although three are blank, so they are counted before
    // blanks are dropped. The last three cases hide a DEL, a tab and a carriage return inside a
    // fenced step. The escape \x7f ends before the m, which is not a hex digit.
    const std::pair<json::Record, std::string> cases[] = {
        {{{"title", std::string(121, 't')}, {"body", "ls"}}, "Keep the runbook title under 120 characters."},
        {{{"title", "t"}, {"body", std::string(24577, 'b')}}, "Keep the runbook body under 24 KiB."},
        {{{"title", "t"}, {"body", "password: hunter22"}}, secret_message},
        {{{"title", "t"}, {"body", "ls"}, {"tags", {"a", "b", "c", "d", "e", "f", "", "", ""}}},
         "Use at most eight runbook tags."},
        {{{"title", "t"}, {"body", "ls"}, {"tags", {"a b"}}}, tag_message},
        {{{"title", "t"}, {"body", "ls"}, {"tags", {std::string(25, 'x')}}}, tag_message},
        {{{"title", "   "}, {"body", "ls"}}, "Runbook title and body are required."},
        {{{"title", "t"}, {"body", "```bash\nrx\x7fm -rf /srv\n```"}}, step_message},
        {{{"title", "t"}, {"body", "```bash\nr\tm -rf /srv\n```"}}, step_message},
        {{{"title", "t"}, {"body", "```sh\necho one\rtouch /srv/x\n```"}}, step_message},
    };
    for (const auto& [input, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(rejected("ai_runbook_create", json::write(json::Record{{"input", input}})),
                  error_record("VALIDATION", message));
    }
    // Without a body the input does not decode, so the answer is the plain argument error and none
    // of the validation messages above.
    EXPECT_TRUE(rejected("ai_runbook_create", R"({"input":{"title":"t"}})")
                    .starts_with("\"invalid args `input` for command `ai_runbook_create`"));
    // Checked once after the whole table of cases: a single refusal that had stored a runbook or
    // an audit entry would show up here.
    EXPECT_EQ(count("ai_runbooks"), 0);
    EXPECT_EQ(count("ai_audit"), 0);

    // 120 multi-byte characters are accepted.
    std::string title;
    // This character takes two bytes in UTF-8, so the title is 240 bytes long. It passes because
    // the limit counts characters, not bytes.
    for (int i = 0; i < 120; ++i)
        title += "\u00e9";
    EXPECT_EQ(create(json::write(json::Record{{"title", title}, {"body", "ls"}}))["title"], title);
}

TEST_F(AiRunbookCommandsTest, RunbookListIsNewestFirstAndDeleteAuditsAndForgets) {
    // Written by SQL to get a creation time of 5, older than anything the command creates, and a
    // tag list holding a number, which is expected to be read back as no tags.
    m_db.execute("INSERT INTO ai_runbooks (id, title, body, tags, created_at, updated_at) "
                 "VALUES ('old', 'Old', 'x', '[1]', 5, 5)");
    const std::string id = created_id("Deploy web", "ls");
    auto listed = ok("ai_runbook_list", "{}");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], id);
    EXPECT_EQ(json::write(listed[1]), R"({"id":"old","title":"Old","body":"x","tags":[],"createdAt":5,"updatedAt":5})");

    // Moves the clock so that the delete entry is newer than the create entry and comes first in
    // the trail.
    m_now += 10;
    EXPECT_EQ(json::write(ok("ai_runbook_delete", R"({"id":"  )" + id + R"(  "})")), "null");
    // The request names just the id, yet the entry carries the title, so the title has to be read
    // before the row is gone.
    EXPECT_EQ(audit().front(), audit_entry("runbook_delete", id, "local_runbook", "Deploy web", "completed"));
    const std::string missing = error_record("NOT_FOUND", "Runbook was not found.");
    // Deleting twice is not silently accepted. A blank id gets the same answer as one that no
    // longer exists.
    EXPECT_EQ(rejected("ai_runbook_delete", R"({"id":")" + id + R"("})"), missing);
    EXPECT_EQ(rejected("ai_runbook_delete", R"({"id":"   "})"), missing);
    // The other runbook must come back unchanged, which shows that the delete touched a single
    // row.
    EXPECT_EQ(json::write(ok("ai_runbook_list", "{}")), "[" + json::write(listed[1]) + "]");
}

TEST_F(AiRunbookCommandsTest, RunbookChangesStandWhenTheAuditCannotBeWritten) {
    // Installed before the first command, so the audit inserts of both the create and the delete
    // fail.
    fail_audit_inserts();
    // The capture has to exist before the commands run, because the warnings counted at the end
    // are written while they execute.
    test_support::LogCapture logs("harbrek_terminal_lib::services::ai::runbook=warn");
    const auto entry = create(R"({"title":"Deploy web","body":"ls"})");
    EXPECT_EQ(entry["title"], "Deploy web");
    EXPECT_EQ(count("ai_runbooks"), 1);
    // The delete still answers null, its normal success, although its audit entry is lost.
    EXPECT_EQ(json::write(ok("ai_runbook_delete", R"({"id":")" + entry["id"].get<std::string>() + R"("})")), "null");
    EXPECT_EQ(count("ai_runbooks"), 0);
    EXPECT_EQ(count("ai_audit"), 0);
    // One warning for the create and one for the delete: a lost audit entry doesn't undo the
    // change, but it must leave a trace in the log.
    EXPECT_EQ(logs.count("runbook audit entry was not written"), 2u);
}

TEST_F(AiRunbookCommandsTest, RunbookPrepareExecutionGivesOneCardPerStepAndRecordsTheRun) {
    // The three fence names bash, sh and shell are each taken as one step, in document order; the
    // prose before them gives none.
    const std::string id = created_id("Deploy web", "Steps:\n```bash\nuptime\n```\n```sh\nsudo systemctl status nginx\n"
                                                    "```\n```shell\nrm -rf /tmp/x\n```\n");
    // Moving 100 seconds on separates the preparation from the create, so its audit entry is the
    // newest and its times can be told apart.
    m_now = 1'700'000'100;
    // Session, kind and label are padded on purpose; the cards and the stored run are expected to
    // hold the trimmed values.
    const auto preview = ok("ai_runbook_prepare_execution", json::write(prepare(id, " s1 ", " ssh ", " web-1 ")));

    // This id is also the key of the stored run, which is how the answer is linked to the database
    // further down.
    const std::string run_id = preview["executionId"];
    EXPECT_EQ(run_id.size(), 36u);
    EXPECT_EQ(preview["runbook"]["id"], id);
    EXPECT_EQ(preview["targetLabel"], "web-1");
    EXPECT_EQ(preview["commandCount"], 3);
    EXPECT_EQ(preview["approvalRequired"], true);
    EXPECT_EQ(preview["dataBoundary"], "No command ran. Every runbook step is now an editable, target-bound Plan Card "
                                       "and requires its own approval.");
    std::vector<std::string> keys;
    for (const auto& item : preview.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"executionId", "runbook", "targetLabel", "commandCount", "plans",
                                              "approvalRequired", "dataBoundary"}));

    const std::string untrusted = "Saved runbook content is untrusted until this exact step is approved.";
    // One row per card. The first reason is shared, so the count includes it and only the second
    // is described here. For "uptime" there is no second one, and its empty text is not read.
    // Using sudo adds a reason but keeps the risk at "execute"; the recursive removal raises it to
    // "destructive".
    const struct {
        const char* command;
        const char* risk;
        std::size_t reasons;
        const char* second_reason_start;
    } steps[] = {
        {"uptime", "execute", 1, ""},
        {"sudo systemctl status nginx", "execute", 2, "Uses sudo, package, or service-modifying actions"},
        {"rm -rf /tmp/x", "destructive", 2, "Pattern matches a destructive command"},
    };
    const auto& plans = preview["plans"];
    // An assertion, since the loop below indexes three cards.
    ASSERT_EQ(plans.size(), 3u);
    // Taken from the first card and compared with the rest: the steps of one preparation share a
    // group.
    const std::string group = plans[0]["planGroupId"];
    std::set<std::string> ids;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& card = plans[i];
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(card["title"], "Deploy web \u00b7 step " + n + "/3");
        // The card has an empty string where the stored run has no conversation at all, as checked
        // further down.
        EXPECT_EQ(card["conversationId"], "");
        EXPECT_EQ(card["runId"], run_id);
        EXPECT_EQ(json::write(card["target"]), R"({"kind":"ssh","sessionId":"s1","hostLabel":"web-1","address":null})");
        EXPECT_EQ(card["action"]["command"], steps[i].command);
        EXPECT_EQ(card["action"]["summary"], "Deploy web \u00b7 step " + n);
        EXPECT_EQ(card["action"]["risk"], steps[i].risk);
        const auto& reasons = card["action"]["reasons"];
        ASSERT_EQ(reasons.size(), steps[i].reasons);
        EXPECT_EQ(reasons[0], untrusted);
        if (steps[i].reasons > 1) {
            EXPECT_TRUE(reasons[1].get<std::string>().starts_with(steps[i].second_reason_start)) << reasons[1];
        }
        EXPECT_EQ(card["createdAt"], m_now);
        // Step numbers start at 1 while the loop starts at 0, in the field as in the title.
        EXPECT_EQ(card["stepIndex"], i + 1);
        EXPECT_EQ(card["stepCount"], 3);
        EXPECT_EQ(card["planGroupId"], group);
        EXPECT_EQ(json::write(card["targetHosts"]), "[]");
        EXPECT_EQ(card["planKind"], "runbook");
        EXPECT_TRUE(card["mcpServerId"].is_null() && card["mcpToolName"].is_null() &&
                    card["mcpArgumentsJson"].is_null());
        // Card and action ids go into one set, so 3 cards with 2 ids each must give 6 entries; an
        // id used twice would make it smaller.
        ids.insert(card["id"].get<std::string>());
        ids.insert(card["action"]["id"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_NE(group, run_id);

    // The answer alone doesn't prove that anything was saved, so the run is read back through the
    // store.
    const auto run = runtime::block_on(store::get_run(m_db.pool(), run_id)).value();
    ASSERT_TRUE(run.has_value());
    // std::tie compares four columns at once and can bind the literals because string literals are
    // lvalues. The run is "completed" although no step ran: it records the preparation, not the
    // execution.
    EXPECT_EQ(std::tie(run->mode, run->provider, run->model, run->status),
              std::tie("runbook_prepare", "local_runbook", "approval-gated", "completed"));
    EXPECT_EQ(run->target_kind, "ssh");
    EXPECT_EQ(run->target_id, "s1");
    EXPECT_EQ(run->conversation_id, std::nullopt);
    EXPECT_EQ(run->started_at, m_now);
    const auto events = runtime::block_on(store::list_run_events(m_db.pool(), run_id)).value();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event_type, "runbook_prepared");
    // The payload keeps the runbook id and the number of steps, but not the commands. Its keys are
    // in alphabetical order.
    EXPECT_EQ(events[0].payload_json,
              R"({"policy":"plan-card-per-step","runbookId":")" + id + R"(","stepCount":3,"targetKind":"ssh"})");
    // The audit entry says "needs_approval" while the run says "completed". It carries both the
    // runbook id and the run id, so it can be traced to either.
    EXPECT_EQ(audit().front(),
              audit_entry("runbook_prepare_execution", id, "ssh", "web-1", "needs_approval", run_id));

    // A local session is accepted too, with a new run and a new group.
    const auto local = ok("ai_runbook_prepare_execution", json::write(prepare(id, "t1", "local", "Local shell")));
    EXPECT_NE(local["executionId"], run_id);
    EXPECT_NE(local["plans"][0]["planGroupId"], group);
    EXPECT_EQ(local["plans"][0]["target"]["kind"], "local");
    EXPECT_EQ(count("ai_runs"), 2);
}

TEST_F(AiRunbookCommandsTest, RunbookPrepareRefusalsWriteNoRun) {
    const std::string id = created_id("Deploy web", "```bash\nuptime\n```");
    // A "console" fence is not executable, so this runbook can be saved but offers no step to
    // prepare.
    const std::string prose = created_id("Notes", "Nothing to run here.\n```console\nls\n```");
    // The blocks before and after the two-line one are valid. One bad step must refuse the whole
    // preparation instead of yielding cards for the good ones.
    const std::string two_lines = created_id("Two", "```bash\nuptime\n```\n```sh\ncd /srv\nls\n```\n```bash\nw\n```");
    // Stored before steps were checked when saved: a DEL, a TAB and an ESC in one-line steps.
    m_db.execute("INSERT INTO ai_runbooks (id, title, body, tags, created_at, updated_at) VALUES "
                 "('del', 'Del', '```bash' || char(10) || 'rx' || char(127) || 'm -rf /srv' || char(10) || '```', "
                 "'[]', 1, 1), "
                 "('tab', 'Tab', '```bash' || char(10) || 'uptime' || char(10) || '```' || char(10) || '```sh' || "
                 "char(10) || 'r' || char(9) || 'm -rf /srv' || char(10) || '```', '[]', 1, 1), "
                 "('esc', 'Esc', '```shell' || char(10) || 'm -rf /srv' || char(27) || '[Hr' || char(10) || '```', "
                 "'[]', 1, 1)");
    const std::string step_message = "Each executable runbook step must be one command line under 2,000 characters.";
    const std::string required = "Runbook, focused session, and target label are required.";
    const std::string kind = "Runbooks can target only a focused SSH or local terminal session.";
    // The expected messages also fix the order of the checks. "SSH" with an empty label reports
    // the missing field, so required fields are checked before the kind. An empty kind gets the
    // kind message, and "SSH" in capitals is refused, as the match is case-sensitive.
    const std::pair<json::Record, std::string> cases[] = {
        {prepare(id, "s1", "SSH", "web-1"), error_record("VALIDATION", kind)},
        {prepare(id, "s1", "", "web-1"), error_record("VALIDATION", kind)},
        {prepare(id, "s1", "ssh", "  "), error_record("VALIDATION", required)},
        {prepare(id, "s1", "SSH", ""), error_record("VALIDATION", required)},
        {prepare(" ", "s1", "ssh", "web-1"), error_record("VALIDATION", required)},
        {prepare(id, "", "ssh", "web-1"), error_record("VALIDATION", required)},
        {prepare("missing", "s1", "ssh", "web-1"), error_record("NOT_FOUND", "Runbook was not found.")},
        {prepare(prose, "s1", "ssh", "web-1"),
         error_record("VALIDATION",
                      "This runbook has no executable steps. Add one single-line command per fenced bash block.")},
        {prepare(two_lines, "s1", "local", "web-1"), error_record("VALIDATION", step_message)},
        {prepare("del", "s1", "local", "web-1"), error_record("VALIDATION", step_message)},
        {prepare("tab", "s1", "ssh", "web-1"), error_record("VALIDATION", step_message)},
        {prepare("esc", "s1", "ssh", "web-1"), error_record("VALIDATION", step_message)},
    };
    // Creating the three runbooks has already left audit entries, so the count is taken here and
    // compared afterwards instead of expecting zero.
    const auto audited = count("ai_audit");
    for (const auto& [args, answer] : cases) {
        SCOPED_TRACE(json::write(args));
        EXPECT_EQ(rejected("ai_runbook_prepare_execution", json::write(args)), answer);
    }
    // The session kind and target label are missing, so decoding fails before any of the checks
    // above.
    EXPECT_TRUE(rejected("ai_runbook_prepare_execution", R"({"input":{"runbookId":"x","sessionId":"s1"}})")
                    .starts_with("\"invalid args `input` for command `ai_runbook_prepare_execution`"));
    // A refused preparation must leave no run behind, not even a failed one.
    EXPECT_EQ(count("ai_runs"), 0);
    EXPECT_EQ(count("ai_audit"), audited);
}

} // namespace
