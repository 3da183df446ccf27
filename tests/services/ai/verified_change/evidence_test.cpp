// The records of a verified change: SHA-256 digests, the check records and their JSON form, and
// the evidence of an outcome.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ai/verified_change/evidence.h"
#include "services/ai/verified_change/verified_change_json.h"
#include "json/json.h"

namespace {

using namespace services::ai::verified_change;

const std::string empty_text_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(VerifiedChangeEvidenceTest, Sha256MatchesTheStandardsVectors) {
    struct Case {
        std::string bytes;
        std::string hex;
    } cases[] = {
        {"", empty_text_sha256},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Two blocks.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // Bytes, not characters: a NUL and a byte that is no UTF-8.
        {std::string("a\0\xff", 3), "2d28501a66adef190c7f5b220994e76d5cc30f1eb165a8ca6cab56dfd57092fe"},
    };
    for (const auto& item : cases)
        EXPECT_EQ(sha256_hex(item.bytes), item.hex) << item.bytes;
}

TEST(VerifiedChangeEvidenceTest, ChecksAreWrittenWithAllSixKeysInOrder) {
    EXPECT_EQ(json::write(json::encode(preview_checks())),
              R"([{"id":"apply_preflight","label":"Patch applies cleanly",)"
              R"("command":"git apply --check --whitespace=error-all --recount -","status":"passed","exitCode":0,)"
              R"("output":null},{"id":"diff_check","label":"No whitespace errors in reviewed files",)"
              R"("command":"git diff --check --no-ext-diff -- <reviewed files>","status":"pending","exitCode":null,)"
              R"("output":null}])");
    EXPECT_EQ(
        json::write(json::encode(failed_check("workspace_unchanged", "Reviewed files unchanged", "git diff", ""))),
        R"({"id":"workspace_unchanged","label":"Reviewed files unchanged","command":"git diff",)"
        R"("status":"failed","exitCode":null,"output":""})");
}

TEST(VerifiedChangeEvidenceTest, AGitStepIsJudgedByItsRun) {
    struct Case {
        const char* name;
        GitResult result;
        std::string status;
        std::optional<std::int32_t> exit_code;
        std::optional<std::string> output;
    } cases[] = {
        {"success without output",
         {.output = "", .output_hash = empty_text_sha256, .stdout_text = "", .exit_code = 0, .success = true},
         "passed",
         0,
         std::nullopt},
        {"exit 2 with its problems",
         {.output = "a.txt:1: trailing whitespace.",
          .output_hash = "",
          .stdout_text = "",
          .exit_code = 2,
          .success = false},
         "failed",
         2,
         "a.txt:1: trailing whitespace."},
        {"ended by a signal",
         {.output = "", .output_hash = "", .stdout_text = "", .exit_code = std::nullopt, .success = false},
         "failed",
         std::nullopt,
         std::nullopt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const auto check = git_check("diff_check", "No whitespace errors", "git diff --check", item.result);
        EXPECT_EQ(check, (VerifiedChangeCheck{.id = "diff_check",
                                              .label = "No whitespace errors",
                                              .command = "git diff --check",
                                              .status = item.status,
                                              .exit_code = item.exit_code,
                                              .output = item.output}));
    }
}

TEST(VerifiedChangeEvidenceTest, EvidenceHoldsTheDigestsOfTheOutputsNotTheirText) {
    const std::vector<VerifiedChangeCheck> checks{
        {.id = "apply_patch",
         .label = "Patch applied",
         .command = "git apply",
         .status = "passed",
         .exit_code = 0,
         .output = std::nullopt},
        {.id = "diff_check",
         .label = "Whitespace",
         .command = "git diff --check",
         .status = "failed",
         .exit_code = 2,
         .output = "abc"},
        {.id = "workspace_unchanged",
         .label = "Unchanged",
         .command = "git diff",
         .status = "failed",
         .exit_code = std::nullopt,
         .output = ""},
    };
    const auto evidence = evidence_payload("proposal-1", "0123abcd", {"README.md", "a.txt"}, checks, true);
    EXPECT_EQ(json::write(evidence),
              R"({"changedFileCount":2,"checks":[)"
              R"({"exitCode":0,"id":"apply_patch","outputHash":null,"status":"passed"},)"
              R"({"exitCode":2,"id":"diff_check",)"
              R"("outputHash":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","status":"failed"},)"
              R"({"exitCode":null,"id":"workspace_unchanged",)"
              R"("outputHash":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","status":"failed"}],)"
              R"("patchHash":"0123abcd","proposalId":"proposal-1","rolledBack":true})");
}

} // namespace
