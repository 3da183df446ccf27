// ai_verified_change_prepare and ai_verified_change_decide through the command table, against real
// git repositories: patches made by `git diff`, completed supervised runs inserted as rows, HOME a
// folder of the test's own, and the run journal, the audit trail and the work tree read afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat_run_fixture.h"
#include "process/run.h"
#include "services/ai/orchestrator.h"
#include "support/files.h"
#include "support/git_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace verified_change_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::error_record;
using test_support::git;
using test_support::read_file;
using test_support::write_file;

// README.md as committed: eight lines, so that a change near its end stays outside the context of
// the reviewed patch, which edits its first line.
const std::string committed_readme = "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\n";
const std::string reviewed_readme = "line one\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\n";

// One text for both reasons: a run of another mode and a supervised run that has not completed.
const std::string run_gate_text = "Verified changes require a completed supervised agent run.";
// Compared twice: as the output of the failed check in the answer, and through its hash in the
// journal.
const std::string unchanged_text = "The reviewed files changed after the preview. Nothing was applied.";
// The preflight has already run when the preview is answered. The whitespace check can only run on
// the patched files, so it is pending with a null exit code. A rejection answers this same text.
const std::string preview_checks_json =
    R"([{"id":"apply_preflight","label":"Patch applies cleanly","command":"git apply --check --whitespace=error-all --recount -","status":"passed","exitCode":0,"output":null},)"
    R"({"id":"diff_check","label":"No whitespace errors in reviewed files","command":"git diff --check --no-ext-diff -- <reviewed files>","status":"pending","exitCode":null,"output":null}])";

// A check of a git step that passed with nothing printed, as the answer writes it.
std::string quiet_pass(std::string_view id, std::string_view label, std::string_view command) {
    // The expected answers are compared as text, so the order of the keys counts. ordered_json
    // keeps them as written here, where the plain json type would sort them.
    return nlohmann::ordered_json{{"id", id},           {"label", label}, {"command", command},
                                  {"status", "passed"}, {"exitCode", 0},  {"output", nullptr}}
        .dump();
}
// With --check git tests the patch without writing anything; the apply step below runs the same
// options without it.
const std::string preflight_passed =
    quiet_pass("apply_preflight", "Patch applies cleanly", "git apply --check --whitespace=error-all --recount -");
const std::string apply_passed =
    quiet_pass("apply_patch", "Apply reviewed patch", "git apply --whitespace=error-all --recount -");
const std::string diff_check_passed = quiet_pass("diff_check", "No whitespace errors in reviewed files",
                                                 "git diff --check --no-ext-diff -- <reviewed files>");

// A program that cannot run or fails is reported here, and the empty text returned lets the
// caller's comparison go on and fail too.
std::string program_output(std::vector<std::string> argv) {
    auto ran = process::run_blocking({.argv = std::move(argv)});
    EXPECT_TRUE(ran && ran->status.success());
    return ran ? ran->out : std::string();
}

// A script that leaves the file `marker` in the folder `markers` when anything runs it.
void marker_script(const fs::path& path, const fs::path& markers, const std::string& marker) {
    write_file(path, "#!/bin/sh\ntouch '" + (markers / marker).string() + "'\n");
    // Git passes over a hook that is not executable, so without this the missing marker would
    // prove nothing.
    fs::permissions(path, fs::perms::owner_all);
}

} // namespace

// Each test gets a repository at m_repo with a clean work tree, a patch for its README.md and a
// completed supervised run "run-1". Tests prepare a proposal, decide on it by its id and patch
// hash, then read the journal, the audit trail and the files.
class VerifiedChangeCommandsTest : public chat_run_test::ChatRunHarness {
protected:
    VerifiedChangeCommandsTest() {
        // HOME already points to m_home here, since members are initialised before this body runs.
        // The commits below need the name and address from this file.
        write_file(m_home.path() / ".gitconfig", "[user]\n\tname = Verified Test\n\temail = verified@test.invalid\n");
        m_repo = make_workspace(m_space.path() / "proj");
        write_file(m_repo / "README.md", reviewed_readme);
        // The patch is taken from git itself while the edit is in the work tree. The checkout
        // below then restores the file, so the proposal starts from the committed state.
        m_patch = git(m_repo, {"diff"});
        m_patch_file = m_space.path() / "readme.patch";
        // Written out so that sha256sum can work out the expected hash independently of the code
        // being tested.
        write_file(m_patch_file, m_patch);
        git(m_repo, {"checkout", "--", "README.md"});
        insert_run("run-1", "agent_supervised", "completed");
    }

    // Gives the instance that the commands use, so limits set on it take effect for them. It must
    // already be registered, because the result is dereferenced at once.
    services::ai::orchestrator::Orchestrator& orchestrator() {
        return *m_app.state.find<services::ai::orchestrator::Orchestrator>();
    }

    // README.md, a.txt and sub/keep.txt committed on main.
    static fs::path make_workspace(const fs::path& folder) {
        test_support::make_repository(folder);
        write_file(folder / "README.md", committed_readme);
        write_file(folder / "a.txt", "alpha\n");
        write_file(folder / "sub" / "keep.txt", "keep\n");
        git(folder, {"add", "-A"});
        git(folder, {"commit", "-q", "-m", "start"});
        return folder;
    }

    // The values are joined into the SQL text as they are, so they must not contain a quote.
    void insert_run(const std::string& id, const std::string& mode, const std::string& status) {
        m_db.execute("INSERT INTO ai_runs (id, mode, status, started_at, updated_at) VALUES ('" + id + "', '" + mode +
                     "', '" + status + "', 1, 1)");
    }

    // Gives the reply as it is, accepted or refused. The arguments are built as JSON because a
    // patch contains line breaks and may contain quotes, which need escaping.
    commands::Reply prepare(const std::string& workspace, const std::string& patch,
                            const std::string& run_id = "run-1") {
        return call(
            "ai_verified_change_prepare",
            nlohmann::json{{"input", {{"runId", run_id}, {"workspacePath", workspace}, {"patch", patch}}}}.dump());
    }
    json::Record prepared(const fs::path& workspace) { return prepared(workspace, m_patch); }
    // For tests that need a live proposal. A refusal is recorded as a failure with its text, and
    // its error record is returned in place of a preview.
    json::Record prepared(const fs::path& workspace, const std::string& patch) {
        auto reply = prepare(workspace.string(), patch);
        EXPECT_TRUE(reply.ok) << json::write(reply.value);
        return reply.value;
    }

    commands::Reply decide(const std::string& proposal_id, const std::string& patch_hash, const std::string& outcome) {
        return call(
            "ai_verified_change_decide",
            nlohmann::json{{"input", {{"proposalId", proposal_id}, {"patchHash", patch_hash}, {"outcome", outcome}}}}
                .dump());
    }
    // Echoes the id and the hash of the preview, as a caller does who decides on exactly what was
    // shown.
    commands::Reply decide(const json::Record& preview, const std::string& outcome) {
        return decide(preview["proposalId"].get<std::string>(), preview["patchHash"].get<std::string>(), outcome);
    }
    // Expects a refusal and returns its error record as text. A decision that ends with status
    // "failed" is an accepted reply and does not belong here.
    std::string refused(const json::Record& preview, const std::string& outcome) {
        auto reply = decide(preview, outcome);
        EXPECT_FALSE(reply.ok);
        return json::write(reply.value);
    }
    // The same answer stands for an id that is unknown, already decided, purged after expiry or
    // pushed out by newer proposals.
    std::string not_found_text() { return error_record("NOT_FOUND", "Verified change proposal was not found."); }

    // The run's event types in order, and the payload of its last event of a type.
    std::vector<std::string> event_types(const std::string& run_id = "run-1") {
        std::vector<std::string> types;
        // A journal line is the event type, a space and the payload, so the type ends at the first
        // space.
        for (const auto& line : run_events(run_id))
            types.push_back(line.substr(0, line.find(' ')));
        return types;
    }
    nlohmann::json payload(const std::string& type, const std::string& run_id = "run-1") {
        // Stays null if the run has no event of that type. A later match replaces an earlier one,
        // which leaves the last.
        nlohmann::json found;
        for (const auto& line : run_events(run_id))
            if (line.substr(0, line.find(' ')) == type)
                found = nlohmann::json::parse(line.substr(line.find(' ') + 1));
        return found;
    }
    // "action status run plan kind label" of every audit entry, oldest first; "-" where a
    // conversation or a command was recorded.
    std::vector<std::string> audit_rows() {
        auto lease = m_db.pool()->acquire().value();
        // Joining with NULL gives NULL in SQL, so an entry that lacks a run, a plan or a label
        // does not come out as a line that looks complete.
        auto select = lease
                          ->prepare("SELECT action || ' ' || result_status || ' ' || run_id || ' ' || plan_id || ' ' "
                                    "|| target_kind || ' ' || target_label || CASE WHEN conversation_id IS NULL AND "
                                    "command IS NULL THEN '' ELSE ' -' END FROM ai_audit ORDER BY rowid")
                          .value();
        std::vector<std::string> rows;
        while (select.step().value())
            rows.push_back(select.column_text(0));
        return rows;
    }

    // Empty for a work tree without changes; untracked files are listed too, so a stray file left
    // by a command would show.
    static std::string porcelain(const fs::path& repo) { return git(repo, {"status", "--porcelain"}); }

    // The two folders are declared before the variables that use their paths. They are created
    // first, and HOME is put back before its folder is removed.
    test_support::TempDir m_home;
    test_support::TempDir m_space;
    test_support::ScopedEnv m_home_env{"HOME", m_home.path().string()};
    // Unset, so that git finds its global configuration through HOME, in the file written by the
    // constructor.
    test_support::ScopedEnv m_no_global{"GIT_CONFIG_GLOBAL", std::nullopt};
    // Keeps the machine's system-wide git configuration from changing the results.
    test_support::ScopedEnv m_no_system{"GIT_CONFIG_NOSYSTEM", "1"};
    // R: the reviewed repository, and P: the patch `git diff` made of README.md's first line.
    fs::path m_repo;
    std::string m_patch;
    fs::path m_patch_file;
};

TEST_F(VerifiedChangeCommandsTest, OnlyACompletedSupervisedRunGatesAProposal) {
    // Each run misses the gate in one respect: the first has completed but in the mode "ask", the
    // other three are supervised but have not completed.
    insert_run("chat-run", "ask", "completed");
    insert_run("agent-running", "agent_supervised", "running");
    insert_run("agent-failed", "agent_supervised", "failed");
    insert_run("agent-cancelled", "agent_supervised", "cancelled");
    struct Case {
        std::string run_id;
        std::string expected;
    };
    // The blank id is a validation error and an unknown one is not found; the four existing runs
    // share one text that does not say which condition they missed.
    const Case cases[] = {
        {"  ", error_record("VALIDATION", "A completed supervised run is required.")},
        {"nope", error_record("NOT_FOUND", "Supervised agent run was not found.")},
        {"chat-run", error_record("VALIDATION", run_gate_text)},
        {"agent-running", error_record("VALIDATION", run_gate_text)},
        {"agent-failed", error_record("VALIDATION", run_gate_text)},
        {"agent-cancelled", error_record("VALIDATION", run_gate_text)},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.run_id);
        auto reply = prepare(m_repo.string(), m_patch, item.run_id);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(json::write(reply.value), item.expected);
    }

    // A blank id is refused before the database is asked: without the runs table it still is.
    m_db.execute("ALTER TABLE ai_runs RENAME TO ai_runs_elsewhere");
    // Trimmed, this id is a real one, so the lookup is made and fails on the renamed table. The
    // tab and space in the next call trim to nothing and are refused before that.
    EXPECT_EQ(prepare(m_repo.string(), m_patch, " run-1 ").value["code"], "DATABASE");
    EXPECT_EQ(json::write(prepare(m_repo.string(), m_patch, "\t ").value),
              error_record("VALIDATION", "A completed supervised run is required."));
}

TEST_F(VerifiedChangeCommandsTest, AWorkspaceThatCannotTakeThePatchIsRefusedAndLeftAsItWas) {
    fs::create_directories(m_space.path() / "plain");
    // Every file of the patch present but nothing committed: HEAD is unknown.
    const fs::path empty = test_support::make_repository(m_space.path() / "empty");
    write_file(empty / "README.md", committed_readme);
    // The patch is already in this one's work tree.
    const fs::path applied = make_workspace(m_space.path() / "applied");
    write_file(applied / "README.md", reviewed_readme);
    // A committed link, and a plain text hunk (no mode or index line) that would retarget it.
    const fs::path linked = make_workspace(m_space.path() / "linked");
    fs::create_symlink("a.txt", linked / "link");
    git(linked, {"add", "link"});
    git(linked, {"commit", "-q", "-m", "link"});
    // Git stores a link's target as the content of the file, so a text hunk can swap a.txt for
    // README.md. The target has no line break at its end, which is why both sides carry the "No
    // newline" line.
    const std::string retarget = "diff --git a/link b/link\n--- a/link\n+++ b/link\n@@ -1 +1 @@\n-a.txt\n"
                                 "\\ No newline at end of file\n+README.md\n\\ No newline at end of file\n";
    // Trailing spaces on the line the patch adds.
    write_file(m_repo / "README.md", "line one   \nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\n");
    // The patch is well formed and fits the file. It is refused for the spaces it adds, which the
    // preflight treats as errors.
    const std::string trailing_patch = git(m_repo, {"diff"});
    // Back to the committed state, so that the spaces in the patch are the one reason for the
    // refusal and the repository can be checked for cleanness at the end.
    git(m_repo, {"checkout", "--", "README.md"});

    struct Case {
        std::string name;
        std::string workspace;
        std::string patch;
        std::string code;
        std::string message;
        // Whether the message is only the beginning of what is answered (git's or the system's text follows).
        bool prefix;
    };
    // The cases run from the workspace argument through the repository to the patch itself. Blank,
    // missing, a plain file and a folder outside git each have their own text, though the code is
    // VALIDATION for all.
    const Case cases[] = {
        {"blank", "   ", m_patch, "VALIDATION", "Choose a local Git workspace.", false},
        {"outside any repository", (m_space.path() / "plain").string(), m_patch, "VALIDATION",
         "Verified changes require a local Git workspace.", false},
        {"a file", m_patch_file.string(), m_patch, "VALIDATION", "The selected workspace is not a directory.", false},
        {"missing", (m_space.path() / "missing").string(), m_patch, "VALIDATION",
         "Could not open that workspace: ", true},
        {"no commits", empty.string(), m_patch, "VALIDATION", "Could not fingerprint the reviewed files: ", true},
        {"already applied", applied.string(), m_patch, "VALIDATION",
         "The proposed patch does not apply cleanly: ", true},
        {"trailing spaces", m_repo.string(), trailing_patch, "VALIDATION",
         "The proposed patch does not apply cleanly: ", true},
        {"a link's target as text", linked.string(), retarget, "VALIDATION",
         "Symbolic-link changes are not supported in verified change runs.", false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        auto reply = prepare(item.workspace, item.patch);
        ASSERT_FALSE(reply.ok);
        EXPECT_EQ(reply.value["code"], item.code);
        const std::string message = reply.value["message"];
        // Where git or the system adds its own words, the fixed beginning is compared and
        // something must follow it.
        if (item.prefix)
            EXPECT_TRUE(message.starts_with(item.message) && message.size() > item.message.size()) << message;
        else
            EXPECT_EQ(message, item.message);
    }
    EXPECT_EQ(porcelain(m_repo), "");
    EXPECT_EQ(read_file(applied / "README.md"), reviewed_readme);
    EXPECT_EQ(fs::read_symlink(linked / "link"), "a.txt");
    // A refused prepare leaves no event in the run's journal and no audit entry.
    EXPECT_TRUE(run_events("run-1").empty());
    EXPECT_TRUE(audit_rows().empty());
}

TEST_F(VerifiedChangeCommandsTest, APreparedProposalShowsThePatchAndItsChecksAndTouchesNothing) {
    m_db.clock().set(1'700'000'000);
    // Prepared from a subfolder, yet the label is "proj" and the file is README.md: the proposal
    // is tied to the root of the repository, not to the folder chosen.
    const auto preview = prepared(m_repo / "sub");

    const std::string id = preview["proposalId"];
    EXPECT_EQ(id.size(), 36u);
    // In the text form of a UUID the character at index 14 is the version digit, after 8 digits, a
    // hyphen, 4 digits and another hyphen. A 4 marks a random id.
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(preview["runId"], "run-1");
    EXPECT_EQ(preview["workspaceLabel"], "proj");
    EXPECT_EQ(preview["patch"], m_patch);
    // sha256sum prints the file name after the 64 hexadecimal digits, so the rest is cut off.
    const std::string hash = program_output({"sha256sum", m_patch_file.string()}).substr(0, 64);
    EXPECT_EQ(preview["patchHash"], hash);
    EXPECT_EQ(json::write(preview["changedFiles"]), R"(["README.md"])");
    EXPECT_EQ(json::write(preview["checks"]), preview_checks_json);
    // 900 seconds after the clock's time, which is the 15 minutes a proposal lives.
    EXPECT_EQ(preview["expiresAt"], 1'700'000'900);
    EXPECT_EQ(preview["approvalRequired"], true);
    std::vector<std::string> keys;
    for (const auto& [key, value] : preview.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"proposalId", "runId", "workspaceLabel", "patch", "patchHash",
                                              "changedFiles", "checks", "expiresAt", "approvalRequired"}));

    EXPECT_EQ(porcelain(m_repo), "");
    EXPECT_EQ(read_file(m_repo / "README.md"), committed_readme);
    // The whole payload is compared, so this also shows that the journal holds the hash and the
    // number of files but not the patch. Its keys are in alphabetical order, as the plain json
    // type writes them.
    EXPECT_EQ(run_events("run-1"),
              (std::vector<std::string>{"verified_change_prepared " + nlohmann::json{{"changedFileCount", 1},
                                                                                     {"patchHash", hash},
                                                                                     {"preflight", "passed"},
                                                                                     {"proposalId", id},
                                                                                     {"workspaceLabel", "proj"}}
                                                                          .dump()}));
    // The proposal's id stands in the plan column, which ties the entry to the later decision.
    EXPECT_EQ(audit_rows(), (std::vector<std::string>{"verified_change_prepare needs_approval run-1 " + id +
                                                      " local_workspace proj"}));
}

TEST_F(VerifiedChangeCommandsTest, ARootUnderAFolderNamedLikeASecretStillResolves) {
    // The folder name has the shape of a secret. If the root were passed through redaction it
    // would no longer name an existing folder, so the prepare from "sub" and the apply must both
    // work with the path as it is.
    const fs::path repo = make_workspace(m_space.path() / "token=abcdefgh12345" / "proj");
    auto prepare_reply = prepare((repo / "sub").string(), m_patch);
    ASSERT_TRUE(prepare_reply.ok) << json::write(prepare_reply.value);
    const auto& preview = prepare_reply.value;
    EXPECT_EQ(preview["workspaceLabel"], "proj");

    auto reply = decide(preview, "approved");
    ASSERT_TRUE(reply.ok) << json::write(reply.value);
    EXPECT_EQ(reply.value["status"], "completed");
    EXPECT_EQ(read_file(repo / "README.md"), reviewed_readme);
}

// The refusals come first and share one proposal with the approval at the end, so each of them
// must leave it usable. After the approval the proposal is spent.
TEST_F(VerifiedChangeCommandsTest, ADecisionChecksItsInputAndTheReviewedHashThenAppliesThePatch) {
    const auto preview = prepared(m_repo);
    const std::string id = preview["proposalId"];
    const std::string hash = preview["patchHash"];
    std::string wrong_hash = hash;
    // Changes the last digit to a different one, so the value keeps the length and the form of a
    // hash and differs in one place.
    wrong_hash.back() = wrong_hash.back() == '0' ? '1' : '0';

    struct Case {
        std::string proposal_id;
        std::string patch_hash;
        std::string outcome;
        std::string expected;
    };
    const std::string identities = error_record("VALIDATION", "Proposal and patch identities are required.");
    const std::string bad_outcome = error_record("VALIDATION", "Verified change outcome must be approved or rejected.");
    // The first case has a missing id and a bad outcome, and is answered for the id, so identities
    // are checked first. "Approved" is refused for its capital letter. The unknown id is well
    // formed and fails at the lookup, and the wrong hash is refused after the proposal has been
    // found.
    const Case cases[] = {
        {"", hash, "Approved", identities},
        {id, " ", "approved", identities},
        {id, hash, "Approved", bad_outcome},
        {id, hash, "reject", bad_outcome},
        {"d1b0c3a4-0000-4000-8000-000000000000", hash, "approved", not_found_text()},
        {id, wrong_hash, "approved",
         error_record("FORBIDDEN", "The patch changed after review. Prepare a fresh verified change.")},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.proposal_id + " " + item.patch_hash + " " + item.outcome);
        auto reply = decide(item.proposal_id, item.patch_hash, item.outcome);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(json::write(reply.value), item.expected);
    }
    // Without the outcome key the call is refused as well; the absence is not taken as either
    // answer.
    EXPECT_FALSE(
        call("ai_verified_change_decide", nlohmann::json{{"input", {{"proposalId", id}, {"patchHash", hash}}}}.dump())
            .ok);
    EXPECT_EQ(read_file(m_repo / "README.md"), committed_readme);

    // The proposal outlived every refusal; the answer is trimmed before it is read.
    auto reply = decide(" " + id + " ", hash + "\n", " approved ");
    ASSERT_TRUE(reply.ok) << json::write(reply.value);
    // The answer's checks stand in the order they were run: the preflight repeated, the apply,
    // then the whitespace check on the result.
    EXPECT_EQ(json::write(reply.value),
              R"({"proposalId":")" + id +
                  R"(","runId":"run-1","outcome":"approved","status":"completed","patchHash":")" + hash +
                  R"(","changedFiles":["README.md"],"checks":[)" + preflight_passed + "," + apply_passed + "," +
                  diff_check_passed + R"(],"rolledBack":false})");
    EXPECT_EQ(read_file(m_repo / "README.md"), reviewed_readme);
    // The space before the M means that the change is in the work tree and not staged, so the
    // apply leaves the index alone.
    EXPECT_EQ(porcelain(m_repo), " M README.md\n");
    // The approval is journalled before the apply starts, so the journal still shows the decision
    // if the apply goes wrong.
    EXPECT_EQ(event_types(), (std::vector<std::string>{"verified_change_prepared", "verified_change_approval_resolved",
                                                       "verified_change_apply_started", "verified_change_completed"}));
    EXPECT_EQ(payload("verified_change_approval_resolved"),
              (nlohmann::json{{"outcome", "approved"}, {"patchHash", hash}, {"proposalId", id}}));
    EXPECT_EQ(payload("verified_change_apply_started"),
              (nlohmann::json{{"changedFileCount", 1}, {"patchHash", hash}, {"proposalId", id}}));
    // git printed nothing at any step: no output, so no output hash.
    EXPECT_EQ(payload("verified_change_completed"),
              nlohmann::json::parse(R"({"changedFileCount":1,"checks":[)"
                                    R"({"exitCode":0,"id":"apply_preflight","outputHash":null,"status":"passed"},)"
                                    R"({"exitCode":0,"id":"apply_patch","outputHash":null,"status":"passed"},)"
                                    R"({"exitCode":0,"id":"diff_check","outputHash":null,"status":"passed"}],)"
                                    R"("patchHash":")" +
                                    hash + R"(","proposalId":")" + id + R"(","rolledBack":false})"));
    EXPECT_EQ(audit_rows(),
              (std::vector<std::string>{"verified_change_prepare needs_approval run-1 " + id + " local_workspace proj",
                                        "verified_change_apply completed run-1 " + id + " local_workspace proj"}));

    // The approval used up the proposal, so neither a second approval nor a late rejection finds
    // it.
    EXPECT_EQ(refused(preview, "approved"), not_found_text());
    EXPECT_EQ(refused(preview, "rejected"), not_found_text());
}

TEST_F(VerifiedChangeCommandsTest, ARejectionAnswersThePreviewChecksAndLeavesTheWorkTree) {
    const auto preview = prepared(m_repo);
    const std::string id = preview["proposalId"];
    const std::string hash = preview["patchHash"];

    auto reply = decide(preview, "rejected");
    ASSERT_TRUE(reply.ok) << json::write(reply.value);
    // The checks are those of the preview, with diff_check still pending: a rejection runs no
    // further git step. The status is "cancelled", while the outcome keeps the caller's word.
    EXPECT_EQ(json::write(reply.value),
              R"({"proposalId":")" + id +
                  R"(","runId":"run-1","outcome":"rejected","status":"cancelled","patchHash":")" + hash +
                  R"(","changedFiles":["README.md"],"checks":)" + preview_checks_json + R"(,"rolledBack":false})");
    EXPECT_EQ(porcelain(m_repo), "");
    EXPECT_EQ(read_file(m_repo / "README.md"), committed_readme);
    // No verified_change_apply_started follows, since a rejection ends with the resolved approval.
    EXPECT_EQ(event_types(),
              (std::vector<std::string>{"verified_change_prepared", "verified_change_approval_resolved"}));
    EXPECT_EQ(payload("verified_change_approval_resolved"),
              (nlohmann::json{{"outcome", "rejected"}, {"patchHash", hash}, {"proposalId", id}}));
    EXPECT_EQ(audit_rows(),
              (std::vector<std::string>{"verified_change_prepare needs_approval run-1 " + id + " local_workspace proj",
                                        "verified_change_reject rejected run-1 " + id + " local_workspace proj"}));

    // A rejection is final as well: the same preview cannot be approved afterwards.
    EXPECT_EQ(refused(preview, "approved"), not_found_text());
    EXPECT_EQ(read_file(m_repo / "README.md"), committed_readme);
}

TEST_F(VerifiedChangeCommandsTest, ProposalsExpireAfterFifteenMinutesAndTheOldestMakesRoomForTheTwentyFifth) {
    constexpr std::int64_t start = 1'700'000'000;
    m_db.clock().set(start);
    const auto decided_in_time = prepared(m_repo);
    const auto decided_late = prepared(m_repo);
    // The last second of the proposal's life: prepared at 0, it expires at 900.
    m_db.clock().set(start + 899);
    EXPECT_TRUE(decide(decided_in_time, "rejected").ok);
    m_db.clock().set(start + 900);
    // At 900 itself the proposal has expired. The refusal also removes it, so the same call is
    // answered "expired" once and "not found" from then on.
    EXPECT_EQ(refused(decided_late, "rejected"),
              error_record("VALIDATION", "This verified change expired. Prepare and review it again."));
    EXPECT_EQ(refused(decided_late, "rejected"), not_found_text());

    // A prepare purges what expired by its time: the old proposal is gone, not found expired.
    m_db.clock().set(start + 1000);
    const auto purged = prepared(m_repo);
    // Exactly 900 seconds after the proposal before was made, so it has just expired when the next
    // prepare runs.
    m_db.clock().set(start + 1900);
    const auto purging = prepared(m_repo);
    EXPECT_EQ(refused(purged, "rejected"), not_found_text());

    std::vector<json::Record> held;
    // With the proposal from 1900 these make 25. The last is made at 2023, when the one from 1900
    // still has until 2800, so it goes for lack of room and not by age. The rising times make
    // clear which is the oldest.
    for (int index = 0; index < 24; ++index) {
        m_db.clock().set(start + 2000 + index);
        held.push_back(prepared(m_repo));
    }
    // The 25th live proposal: the one prepared first (purging) goes.
    EXPECT_EQ(refused(purging, "rejected"), not_found_text());
    // The other 24 are all still there, so 24 is the number that can be held and one went for one
    // that came.
    for (const auto& preview : held)
        EXPECT_TRUE(decide(preview, "rejected").ok);
    EXPECT_EQ(porcelain(m_repo), "");
}

// Each case prepares a proposal, changes the repository and approves. Where a reviewed file
// changed in any way, the decision must fail before git applies anything. The large cases put the
// difference where a comparison of shortened git output would not reach it.
TEST_F(VerifiedChangeCommandsTest, ReviewedFilesThatChangedAfterThePreviewAreNotTouched) {
    // 2 MiB of lines: far past the 16,000 characters of git's output that a check shows.
    const auto big_lines = [] {
        // Each line is 14 characters of text, 17 digits padded with zeros and a line break, 32
        // bytes in all. 65,536 of them make 2,097,152 bytes, exactly 2 MiB.
        std::string lines;
        for (int index = 0; index < 65'536; ++index)
            lines +=
                "appended line " + std::string(17 - std::to_string(index).size(), '0') + std::to_string(index) + "\n";
        return lines;
    };
    struct Case {
        // Also the name of the case's folder, so names must differ and contain no slash.
        std::string name;
        // Run before the prepare: the patch reviewed (P when empty).
        std::function<std::string(const fs::path&)> before;
        // Run between the preview and the approval; this is the change that the decision has to
        // notice.
        std::function<void(const fs::path&)> change;
        // True where the change lies outside the files of the patch, so that the approval still
        // goes through.
        bool applied;
    };
    const auto nothing_before = [](const fs::path&) { return std::string(); };
    const Case cases[] = {
        {"README.md edited", nothing_before,
         [](const fs::path& repo) { write_file(repo / "README.md", committed_readme + "line 9\n"); }, false},
        {"README.md staged",
         [](const fs::path& repo) {
             write_file(repo / "README.md", "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline eight\n");
             return std::string();
         },
         [](const fs::path& repo) {
             // Staging alters neither the file nor its difference from HEAD. Only the state moves
             // from unstaged to staged, and that alone must stop the apply.
             git(repo, {"add", "README.md"});
         },
         false},
        {"README.md deleted", nothing_before, [](const fs::path& repo) { fs::remove(repo / "README.md"); }, false},
        {"a.txt edited", nothing_before, [](const fs::path& repo) { write_file(repo / "a.txt", "beta\n"); }, true},
        {"big.txt's last line, 2 MiB into its unstaged lines",
         [&](const fs::path& repo) {
             write_file(repo / "big.txt", "first\nsecond\nthird\n");
             git(repo, {"add", "big.txt"});
             git(repo, {"commit", "-q", "-m", "big"});
             write_file(repo / "big.txt", "FIRST\nsecond\nthird\n");
             std::string patch = git(repo, {"diff"});
             write_file(repo / "big.txt", "first\nsecond\nthird\n" + big_lines());
             return patch;
         },
         [&](const fs::path& repo) {
             std::string lines = big_lines();
             // The position two before the end is the last digit, just before the final line
             // break. One byte differs and the size of the file stays the same.
             lines.replace(lines.size() - 2, 1, "X");
             write_file(repo / "big.txt", "first\nsecond\nthird\n" + lines);
         },
         false},
        {"tail.txt, whose diff comes after big.txt's 2 MiB",
         [&](const fs::path& repo) {
             write_file(repo / "big.txt", "first\nsecond\nthird\n");
             write_file(repo / "tail.txt", committed_readme);
             git(repo, {"add", "big.txt", "tail.txt"});
             git(repo, {"commit", "-q", "-m", "big"});
             write_file(repo / "big.txt", "FIRST\nsecond\nthird\n");
             write_file(repo / "tail.txt", reviewed_readme);
             // The patch covers both files, so both are reviewed. Git orders a diff by path, which
             // puts tail.txt behind all of big.txt.
             std::string patch = git(repo, {"diff"});
             write_file(repo / "big.txt", "first\nsecond\nthird\n" + big_lines());
             // An edit outside the patch's context, already there at the preview; the change
             // afterwards only turns "eight" into "EIGHT".
             write_file(repo / "tail.txt", "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline eight\n");
             return patch;
         },
         // The same files listed with the same states: only the diff's hidden end differs.
         [](const fs::path& repo) {
             write_file(repo / "tail.txt", "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline EIGHT\n");
         },
         false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const fs::path repo = make_workspace(m_space.path() / "changed" / item.name);
        std::string patch = item.before(repo);
        const auto preview = prepared(repo, patch.empty() ? m_patch : patch);
        item.change(repo);
        // Taken after the change and before the decision, so that the comparisons below show what
        // the decision itself did.
        const std::string status_before = porcelain(repo);
        const std::string diff_before = git(repo, {"diff", "HEAD"});

        auto reply = decide(preview, "approved");
        // A stale workspace is not a refusal: the call succeeds and reports the failure in its
        // status.
        ASSERT_TRUE(reply.ok) << json::write(reply.value);
        if (item.applied) {
            EXPECT_EQ(reply.value["status"], "completed");
            EXPECT_EQ(read_file(repo / "README.md"), reviewed_readme);
            continue;
        }
        EXPECT_EQ(reply.value["status"], "failed");
        EXPECT_EQ(reply.value["rolledBack"], false);
        // The workspace check stands alone, so the decision stopped there, before the preflight
        // and the apply. It ran no command to an end that it could report, hence the null exit
        // code.
        EXPECT_EQ(json::write(reply.value["checks"]),
                  nlohmann::ordered_json::array({{{"id", "workspace_unchanged"},
                                                  {"label", "Workspace unchanged since review"},
                                                  {"command", "git diff --binary HEAD -- <reviewed files>"},
                                                  {"status", "failed"},
                                                  {"exitCode", nullptr},
                                                  {"output", unchanged_text}}})
                      .dump());
        EXPECT_EQ(porcelain(repo), status_before);
        // Compared whole but not printed: one of them is 2 MiB.
        EXPECT_TRUE(git(repo, {"diff", "HEAD"}) == diff_before);
        // The journal keeps the hash of a check's output instead of the text. The shell takes the
        // text as $0, and printf %s adds no line break, so the hash is of exactly those
        // characters.
        EXPECT_EQ(payload("verified_change_failed")["checks"],
                  nlohmann::json::parse(
                      R"([{"exitCode":null,"id":"workspace_unchanged","outputHash":")" +
                      program_output({"sh", "-c", "printf %s \"$0\" | sha256sum", unchanged_text}).substr(0, 64) +
                      R"(","status":"failed"}])"));
    }
}

TEST_F(VerifiedChangeCommandsTest, TrailingSpaceInAnUnstagedChangeOfAReviewedFileReversesThePatch) {
    // The patch's own lines are clean, so the preflight passes; the whitespace check covers every
    // unstaged change of README.md.
    write_file(m_repo / "README.md", "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8   \n");
    const std::string diff_before = git(m_repo, {"diff"});
    const auto preview = prepared(m_repo);

    auto reply = decide(preview, "approved");
    ASSERT_TRUE(reply.ok) << json::write(reply.value);
    EXPECT_EQ(reply.value["status"], "failed");
    // The patch had been applied when the whitespace check failed, so it was taken out again.
    EXPECT_EQ(reply.value["rolledBack"], true);
    const auto& checks = reply.value["checks"];
    ASSERT_EQ(checks.size(), 4u);
    EXPECT_EQ(json::write(checks[0]), preflight_passed);
    EXPECT_EQ(json::write(checks[1]), apply_passed);
    EXPECT_EQ(checks[2]["id"], "diff_check");
    EXPECT_EQ(checks[2]["status"], "failed");
    // Any code other than 0 will do, but there must be one, because git did run and ended by
    // itself.
    EXPECT_NE(checks[2]["exitCode"], 0);
    EXPECT_NE(checks[2]["exitCode"], nullptr);
    // The line named is 8, which the patch does not touch: the complaint is about the edit that
    // was there before.
    EXPECT_NE(checks[2]["output"].get<std::string>().find("README.md:8: trailing whitespace."), std::string::npos);
    EXPECT_EQ(json::write(checks[3]),
              quiet_pass("rollback", "Rollback failed verified change", "git apply -R --recount -"));
    // The reverse apply removes the patch's own change and keeps the earlier edit, which a
    // checkout of the file would have lost.
    EXPECT_EQ(git(m_repo, {"diff"}), diff_before);

    EXPECT_EQ(event_types().back(), "verified_change_failed");
    const auto evidence = payload("verified_change_failed");
    EXPECT_EQ(evidence["rolledBack"], true);
    ASSERT_EQ(evidence["checks"].size(), 4u);
    // The whitespace check printed something, so its output has a hash of 64 digits; the rollback
    // printed nothing and has null.
    EXPECT_EQ(evidence["checks"][2]["outputHash"].get<std::string>().size(), 64u);
    EXPECT_EQ(evidence["checks"][3]["outputHash"], nullptr);
    EXPECT_EQ(audit_rows().back(), "verified_change_apply failed run-1 " + preview["proposalId"].get<std::string>() +
                                       " local_workspace proj");
}

// Every script that could run leaves a marker file, so an empty markers folder shows that none
// did. The environment names a second repository, which must stay as it was while the patch goes
// to the first.
TEST_F(VerifiedChangeCommandsTest, GitRunsWithoutTheRepositorysHooksMonitorsOrEnvironment) {
    // Another repository that the environment points git at.
    const fs::path other = make_workspace(m_space.path() / "other");
    const fs::path markers = m_space.path() / "markers";
    const fs::path scripts = m_space.path() / "scripts";
    const fs::path temporary = m_space.path() / "tmp";
    fs::create_directories(markers);
    fs::create_directories(scripts);
    for (const std::string hook : {"pre-commit", "post-index-change", "post-checkout"}) {
        marker_script(m_repo / ".git" / "hooks" / hook, markers, "repository-" + hook);
        // A second set of hooks lies under a fixed folder name in the directory that TMPDIR will
        // name. A git told to take its hooks from such a folder would run these.
        marker_script(temporary / "harbrek-disabled-git-hooks" / hook, markers, "temporary-" + hook);
    }
    marker_script(scripts / "fsmonitor", markers, "fsmonitor");
    marker_script(scripts / "external-diff", markers, "external-diff");
    // Git runs diff.external to produce a diff and core.fsmonitor to learn which files changed, so
    // the ordinary steps of a verified change would start both scripts.
    git(m_repo, {"config", "diff.external", (scripts / "external-diff").string()});
    git(m_repo, {"config", "core.fsmonitor", (scripts / "fsmonitor").string()});
    // No git of the test's own runs in the repository from here: it would run them.

    json::Record preview;
    commands::Reply reply;
    {
        test_support::ScopedEnv temporary_env{"TMPDIR", temporary.string()};
        // GIT_DIR and GIT_WORK_TREE take precedence over the folder git is started in. If git
        // inherited them, the commands would work on the other repository.
        test_support::ScopedEnv git_dir{"GIT_DIR", (other / ".git").string()};
        test_support::ScopedEnv work_tree{"GIT_WORK_TREE", other.string()};
        preview = prepared(m_repo);
        // The file's time no longer matches the one in the index, so git has to look at the
        // content again. A refreshed index that is written back would run the post-index-change
        // hook.
        fs::last_write_time(m_repo / "README.md", fs::file_time_type::clock::now() - 1h);
        reply = decide(preview, "approved");
    }
    // The text after the check is evaluated only on a failure, when the folder holds at least one
    // marker to name.
    EXPECT_TRUE(fs::is_empty(markers)) << test_support::tree_of(markers).begin()->first;
    ASSERT_TRUE(reply.ok) << json::write(reply.value);
    EXPECT_EQ(reply.value["status"], "completed");
    EXPECT_EQ(read_file(m_repo / "README.md"), reviewed_readme);
    EXPECT_EQ(read_file(m_repo / "a.txt"), "alpha\n");
    EXPECT_EQ(porcelain(other), "");
    EXPECT_EQ(read_file(other / "README.md"), committed_readme);
}

// The whitespace check stalls after the patch has gone in. The call is then refused as cancelled,
// yet the journal and the audit trail still record how far it got.
TEST_F(VerifiedChangeCommandsTest, AGitPastItsLimitAfterTheApplyIsJournalledAsFailedAndLeavesThePatchApplied) {
    // Looked up before PATH is changed; the script needs the real program's path, or it would call
    // itself.
    const std::string real_git = test_support::trimmed_line(program_output({"sh", "-c", "command -v git"}));
    const fs::path bin = m_space.path() / "bin";
    // Only a command with both "diff" and "--check" stalls. The preflight has --check without
    // diff, and the fingerprint has diff without --check, so both reach the real git. With exec
    // the sleep takes the place of the shell, so stopping the process stops the sleep.
    write_file(bin / "git", "#!/bin/sh\n"
                            "diff= check=\n"
                            "for a in \"$@\"; do case \"$a\" in diff) diff=1;; --check) check=1;; esac; done\n"
                            "if [ -n \"$diff\" ] && [ -n \"$check\" ]; then exec sleep 30; fi\n"
                            "exec '" +
                                real_git + "' \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    // Far below the 30 seconds of the sleep, so the limit ends the step, and long enough for the
    // real git steps before it.
    orchestrator().verified_changes().set_limits({.git_limit = 3s});
    // Copied into a string before the variable is replaced, since the pointer from getenv need not
    // stay valid after that. The default covers an environment without PATH.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    test_support::ScopedEnv stalling_git{"PATH", bin.string() + ":" + path};

    const auto preview = prepared(m_repo);
    const std::string id = preview["proposalId"];
    // The message is a fixed text: it speaks of 30 seconds although the limit is 3 here.
    EXPECT_EQ(refused(preview, "approved"),
              error_record("CANCELLED", "Git verification exceeded the 30 second limit."));

    // Unlike a failed whitespace check, a step that ran out of time is not followed by a rollback,
    // so the patch stays in the work tree.
    EXPECT_EQ(read_file(m_repo / "README.md"), reviewed_readme);
    EXPECT_EQ(event_types(), (std::vector<std::string>{"verified_change_prepared", "verified_change_approval_resolved",
                                                       "verified_change_apply_started", "verified_change_failed"}));
    const auto evidence = payload("verified_change_failed");
    EXPECT_EQ(evidence["rolledBack"], false);
    // The two steps that finished are recorded; the stalled diff_check has no entry.
    ASSERT_EQ(evidence["checks"].size(), 2u);
    EXPECT_EQ(evidence["checks"][0]["id"], "apply_preflight");
    EXPECT_EQ(evidence["checks"][1]["id"], "apply_patch");
    EXPECT_EQ(evidence["checks"][1]["status"], "passed");
    EXPECT_EQ(audit_rows().back(), "verified_change_apply failed run-1 " + id + " local_workspace proj");
    // The proposal is used up although the call was refused, so the patch cannot be approved a
    // second time on top of itself.
    EXPECT_EQ(refused(preview, "approved"), not_found_text());
}

} // namespace verified_change_test
