// The handoff registry: what a preview parks and answers, the decision and claim rules, expiry at
// the second the handoff expires, the 32 kept, and one approval for one run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/agents/agent_handoff.h"
#include "services/ai/model/model.h"
#include "support/test_clock.h"

namespace {

namespace agent_handoff = services::ai::agent_handoff;
using agent_handoff::AgentHandoffRegistry;
using services::ai::agent_runtimes::AgentRuntimeInfo;
using services::ai::model::ContextPack;

// Drives a handoff through its life on a test clock: prepare parks a preview and returns its id,
// decide records an approval or rejection, claim_for_run hands the approved content to one run and
// release_claim frees it for another. The id ties these calls together, and claiming needs an
// approval first. Each handoff expires 900 seconds after it was prepared, and at most 32 are kept.
// Most tests start from second 1000 and compare answers as "CODE message" text.
constexpr std::int64_t prepared_at = 1'000;

AgentRuntimeInfo installed_runtime(std::string id, std::string label) {
    // Marked as installed and given a path, which prepare demands; the refusal cases below take
    // away one or both.
    return {std::move(id), std::move(label), "cli", true, "/agents/bin/program"};
}

// Only the message varies between tests; the mode, tags, layers and redaction count are fixed so
// that the first test can find them again in the preview and the claim.
ContextPack pack_asking(std::string message) {
    ContextPack pack;
    pack.mode = "fix";
    pack.user_message = std::move(message);
    pack.host = services::ai::model::ContextHost{};
    pack.host->tags = {"prod", "web"};
    pack.policy_tags = pack.host->tags;
    pack.included_layers = {"L0:user", "L1:host"};
    pack.redaction_count = 2;
    // Eight characters: the emoji is four bytes and one character.
    pack.preview = "Mode: \xF0\x9F\x98\x80!";
    return pack;
}

template <class T> std::string outcome_of(const Result<T>& result) {
    // Joins code and message, as in "NOT_FOUND Agent handoff preview was not found.", so one
    // comparison checks both and a failure prints readable text.
    return result ? std::string("ok") : std::string(result.error().code) + " " + result.error().message;
}

// Gives each test its own registry and clock, and wraps the registry's coroutines in block_on so
// that the tests read as plain calls. The helpers pass ids on untouched, which leaves any trimming
// to the registry.
class HandoffRegistryTest : public ::testing::Test {
protected:
    HandoffRegistryTest() { m_clock.set(prepared_at); }

    // A parked handoff to the runtime; its id.
    std::string prepare(const std::string& runtime_id = "codex", const std::string& label = "Codex CLI") {
        auto preview = runtime::block_on(m_registry.prepare(installed_runtime(runtime_id, label), pack_asking("task")));
        EXPECT_TRUE(preview.has_value()) << outcome_of(preview);
        // A failed prepare is reported but does not stop the test, so the answer then is an empty
        // id and not a read of a missing preview.
        return preview ? preview->handoff_id : std::string();
    }
    Result<agent_handoff::AgentHandoffDecision> decide(std::string id, std::string runtime_id, std::string outcome) {
        return runtime::block_on(m_registry.decide({std::move(id), std::move(runtime_id), std::move(outcome)}));
    }
    Result<agent_handoff::HandoffClaim> claim(std::string id, std::string run_id) {
        return runtime::block_on(m_registry.claim_for_run(std::move(id), std::move(run_id)));
    }
    void release(std::string id, std::string run_id) {
        // Releasing gives the tests no answer to check; its effect shows in whether the next claim
        // succeeds.
        runtime::block_on(m_registry.release_claim(std::move(id), std::move(run_id)));
    }

    test_support::TestClock m_clock;
    // Declared after m_clock because it is built from that clock; members are initialised in order
    // of declaration.
    AgentHandoffRegistry m_registry{m_clock.clock()};
};

TEST_F(HandoffRegistryTest, APreviewCarriesTheTrimmedTaskAndTheContextAsShown) {
    const auto runtime = installed_runtime("codex", "Codex CLI");
    const auto preview = runtime::block_on(m_registry.prepare(runtime, pack_asking(" \n fix it\t ")));
    ASSERT_TRUE(preview.has_value()) << outcome_of(preview);
    EXPECT_EQ(preview->runtime, runtime);
    EXPECT_EQ(preview->task, "fix it");
    EXPECT_EQ(preview->context_preview, "Mode: \xF0\x9F\x98\x80!");
    // Counts characters, not bytes: the same text is 11 bytes long.
    EXPECT_EQ(preview->context_char_count, 8u);
    EXPECT_EQ(preview->redaction_count, 2u);
    EXPECT_EQ(preview->included_layers, (std::vector<std::string>{"L0:user", "L1:host"}));
    // Prepared at 1000, so it expires at 1900.
    EXPECT_EQ(preview->expires_at, prepared_at + 900);
    EXPECT_TRUE(preview->approval_required);
    EXPECT_TRUE(preview->launch_available);
    EXPECT_EQ(preview->excluded_data,
              (std::vector<std::string>{"Saved provider API keys", "SSH passwords and key passphrases",
                                        "Private key material", "Local agent credentials and configuration"}));

    // What the run receives is what was parked, the mode and host tags for its policy check included.
    ASSERT_EQ(outcome_of(decide(preview->handoff_id, "codex", "approved")), "ok");
    // The claim brings the whole handoff back, so the run works from the parked copy and need not
    // send the task or context again.
    const auto claimed = claim(preview->handoff_id, "r1");
    ASSERT_TRUE(claimed.has_value()) << outcome_of(claimed);
    EXPECT_EQ(claimed->handoff, (agent_handoff::ApprovedAgentHandoff{
                                    .id = preview->handoff_id,
                                    .runtime_id = "codex",
                                    .runtime_label = "Codex CLI",
                                    .executable_path = "/agents/bin/program",
                                    .task = "fix it",
                                    .approved_context = preview->context_preview,
                                    .mode = "fix",
                                    .host_tags = {"prod", "web"},
                                    .expires_at = prepared_at + 900,
                                }));
}

TEST_F(HandoffRegistryTest, PrepareRefusesWhatCannotBeHandedOver) {
    struct Case {
        AgentRuntimeInfo runtime;
        std::string message;
        std::string expected;
    };
    // The first runtime lacks both installation and path and is refused as not installed, so that
    // check comes before the path check. A message of nothing but white space counts as empty.
    const Case cases[] = {
        {{"claude", "Claude Code", "cli", false, std::nullopt},
         "task",
         "VALIDATION Claude Code is not installed or is not available on PATH."},
        {{"codex", "Codex CLI", "cli", true, std::nullopt},
         "task",
         "VALIDATION The selected local agent has no executable path."},
        {installed_runtime("codex", "Codex CLI"), " \t\n ",
         "VALIDATION Describe the task before preparing an agent handoff."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(outcome_of(runtime::block_on(m_registry.prepare(c.runtime, pack_asking(c.message)))), c.expected);
    }
}

TEST_F(HandoffRegistryTest, ADecisionIsTakenOnceForTheRuntimeThatWasPreviewed) {
    const std::string id = prepare();
    // Refused without being recorded: the same handoff can still be approved for the right runtime
    // on the next line.
    EXPECT_EQ(outcome_of(decide(id, "claude", "approved")),
              "VALIDATION The selected agent changed after preview. Prepare a fresh handoff.");
    // All three inputs are trimmed before they are compared, and the answer carries the trimmed
    // forms.
    const auto first = decide(" " + id + " ", " codex ", " approved\n");
    ASSERT_TRUE(first.has_value()) << outcome_of(first);
    EXPECT_EQ(*first, (agent_handoff::AgentHandoffDecision{id, "codex", "Codex CLI", "approved", prepared_at, true}));

    m_clock.advance(60);
    const auto repeated = decide(id, "codex", "approved");
    ASSERT_TRUE(repeated.has_value()) << outcome_of(repeated);
    // Repeating a decision returns the stored one: its time is still 1000 although the clock now
    // stands at 1060.
    EXPECT_EQ(*repeated, *first);
    EXPECT_EQ(outcome_of(decide(id, "codex", "rejected")),
              "VALIDATION This agent handoff already has a different decision.");
    // The refused attempt to reject has not touched the approval, so the claim goes through.
    EXPECT_EQ(outcome_of(claim(id, "r1")), "ok");

    const std::string refused = prepare("cursor", "Cursor");
    const auto rejection = decide(refused, "cursor", "rejected");
    ASSERT_TRUE(rejection.has_value()) << outcome_of(rejection);
    EXPECT_EQ(rejection->outcome, "rejected");
    EXPECT_FALSE(rejection->launch_available);
}

TEST_F(HandoffRegistryTest, DecisionAndClaimInputsAreChecked) {
    const std::string id = prepare();
    struct Case {
        std::string id;
        std::string runtime_id;
        std::string outcome;
        std::string expected;
    };
    // Blank identifiers are refused before any lookup. The outcome has to match exactly, so
    // neither a capital letter nor a shortened word will do. All refusals leave the one prepared
    // handoff undecided.
    const Case cases[] = {
        {" ", "codex", "approved", "VALIDATION Handoff and runtime identifiers are required."},
        {id, "\t", "approved", "VALIDATION Handoff and runtime identifiers are required."},
        {id, "codex", "Approved", "VALIDATION Handoff outcome must be approved or rejected."},
        {id, "codex", "approve", "VALIDATION Handoff outcome must be approved or rejected."},
        {"missing", "codex", "approved", "NOT_FOUND Agent handoff preview was not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(outcome_of(decide(c.id, c.runtime_id, c.outcome)), c.expected);
    }
    EXPECT_EQ(outcome_of(claim(" ", "r1")), "VALIDATION Handoff and run identifiers are required.");
    EXPECT_EQ(outcome_of(claim(id, " ")), "VALIDATION Handoff and run identifiers are required.");
    // An unknown id gets its own wording here, different from the one decide uses, which tells the
    // two steps apart.
    EXPECT_EQ(outcome_of(claim("missing", "r1")), "NOT_FOUND Approved agent handoff was not found.");
}

// Separates the two conditions for a claim: the decision must be an approval, and the runtime must
// be one that can be run. Approving a runtime without an adapter succeeds; only the claim refuses
// it.
TEST_F(HandoffRegistryTest, OnlyAnApprovedHandoffOfALaunchableRuntimeCanBeClaimed) {
    const std::string undecided = prepare();
    const std::string rejected = prepare();
    ASSERT_EQ(outcome_of(decide(rejected, "codex", "rejected")), "ok");
    const std::string cursor = prepare("cursor", "Cursor");
    ASSERT_EQ(outcome_of(decide(cursor, "cursor", "approved")), "ok");
    const std::string t3 = prepare("t3_code", "T3 Code");
    ASSERT_EQ(outcome_of(decide(t3, "t3_code", "approved")), "ok");

    const std::string unapproved = "FORBIDDEN Review and approve the exact agent context before starting a run.";
    // Undecided and rejected handoffs get the same answer, so the caller is not told which of the
    // two it was.
    EXPECT_EQ(outcome_of(claim(undecided, "r1")), unapproved);
    EXPECT_EQ(outcome_of(claim(rejected, "r1")), unapproved);
    EXPECT_EQ(outcome_of(claim(cursor, "r1")), "VALIDATION Cursor does not yet have a supervised-run adapter.");
    EXPECT_EQ(outcome_of(claim(t3, "r1")), "VALIDATION T3 Code does not yet have a supervised-run adapter.");
    // The id decides, not the label: "cursor_agent" can be claimed while "cursor" above cannot.
    const std::pair<std::string, std::string> launchable[] = {{"claude", "Claude Code"},
                                                              {"cursor_agent", "Cursor Agent"}};
    for (const auto& [runtime_id, label] : launchable) {
        const std::string id = prepare(runtime_id, label);
        ASSERT_EQ(outcome_of(decide(id, runtime_id, "approved")), "ok");
        EXPECT_EQ(outcome_of(claim(id, "r1")), "ok") << runtime_id;
    }
}

TEST_F(HandoffRegistryTest, OneApprovalServesOneRunUntilThatRunReleasesIt) {
    const std::string id = prepare();
    ASSERT_EQ(outcome_of(decide(id, "codex", "approved")), "ok");
    const std::string used = "CONFLICT This approved handoff has already been used by another run.";

    // Claiming trims both identifiers, so this run is stored as "r1" and the plain "r1" below
    // counts as the same run.
    const auto first = claim(" " + id, " r1 ");
    ASSERT_TRUE(first.has_value()) << outcome_of(first);
    EXPECT_TRUE(first->took_claim);
    const auto again = claim(id, "r1");
    ASSERT_TRUE(again.has_value()) << outcome_of(again);
    // The run already holds the claim, so asking again succeeds but takes nothing new; took_claim
    // lets a caller know whether this very call made the claim.
    EXPECT_FALSE(again->took_claim);
    EXPECT_EQ(outcome_of(claim(id, "r2")), used);

    // Only the holder frees it, named exactly; other handoff ids change nothing.
    release(id, "r2");
    // Unlike a claim, a release does not trim the run id, so this padded name frees nothing.
    release(id, " r1 ");
    release("missing", "r1");
    EXPECT_EQ(outcome_of(claim(id, "r2")), used);
    release(id, "r1");
    const auto taken = claim(id, "r2");
    ASSERT_TRUE(taken.has_value()) << outcome_of(taken);
    EXPECT_TRUE(taken->took_claim);
    // The claim has moved to r2, and the run that held it before is now refused like any other.
    EXPECT_EQ(outcome_of(claim(id, "r1")), used);
}

// Eight threads claim one approved handoff at the same time, each under its own run id. The check
// for an existing holder and the taking of the claim must be one step; otherwise two runs could
// both find it free.
TEST_F(HandoffRegistryTest, RacingClaimsLetOneRunThrough) {
    const std::string id = prepare();
    ASSERT_EQ(outcome_of(decide(id, "codex", "approved")), "ok");
    std::atomic<int> taken{0};
    std::vector<std::thread> runs;
    for (int n = 0; n < 8; ++n)
        runs.emplace_back([&, n] {
            const auto claimed = claim(id, "run-" + std::to_string(n));
            // Counts claims taken, not just successful answers, since a repeated claim by the
            // holder also succeeds.
            if (claimed && claimed->took_claim)
                ++taken;
        });
    for (std::thread& run : runs)
        run.join();
    EXPECT_EQ(taken.load(), 1);
}

TEST_F(HandoffRegistryTest, AHandoffExpiresAtItsExpiryAndIsRemoved) {
    const std::string undecided = prepare();
    const std::string approved = prepare();
    ASSERT_EQ(outcome_of(decide(approved, "codex", "approved")), "ok");

    // The last second at which the handoff is valid: 1899, with the expiry at 1900.
    m_clock.set(prepared_at + 899);
    EXPECT_EQ(outcome_of(claim(approved, "r1")), "ok");
    m_clock.set(prepared_at + 900);
    // The expiry second itself is already too late. This call reports the expiry and removes the
    // handoff, which is why the same call just below finds nothing.
    EXPECT_EQ(outcome_of(decide(undecided, "codex", "approved")),
              "VALIDATION This agent handoff preview expired. Prepare a fresh preview before approving.");
    EXPECT_EQ(outcome_of(decide(undecided, "codex", "approved")), "NOT_FOUND Agent handoff preview was not found.");
    // Even r1, which claimed it a second earlier, is refused: holding a claim does not extend the
    // life of a handoff.
    EXPECT_EQ(outcome_of(claim(approved, "r1")),
              "VALIDATION This approved handoff expired. Prepare and approve a fresh preview.");
    EXPECT_EQ(outcome_of(claim(approved, "r1")), "NOT_FOUND Approved agent handoff was not found.");
}

TEST_F(HandoffRegistryTest, APreparePurgesExpiredHandoffsBeforeEvictingTheOldestOfThirtyTwo) {
    // Tests for presence by approving, which changes the handoff, but a repeated approval is
    // accepted and so the check can run twice on one id. An expired handoff still stored would
    // count as present, because its error is a different one.
    const auto present = [&](const std::string& id) {
        return outcome_of(decide(id, "codex", "approved")) != "NOT_FOUND Agent handoff preview was not found.";
    };
    const std::string expiring = prepare();
    std::vector<std::string> ids;
    // With the expiring one this makes 32, exactly the limit. The times run from 1100 to 1130, so
    // the first of these is the oldest once the expiring one is gone.
    for (int n = 0; n < 31; ++n) {
        m_clock.set(prepared_at + 100 + n);
        ids.push_back(prepare());
    }
    // The first expires as the next one is prepared: purged (a decision finds nothing rather than an
    // expired preview), and no live handoff is evicted.
    m_clock.set(prepared_at + 900);
    ids.push_back(prepare());
    EXPECT_FALSE(present(expiring));
    // Thirty-two ids: the 31 from the loop, which expire from second 2000 on, and the one just
    // prepared at 1900.
    for (const std::string& id : ids)
        EXPECT_TRUE(present(id));

    // Thirty-two live ones: the oldest goes, the map holds thirty-two again.
    const std::string newest = prepare();
    // Goes although the loop above approved it: a decision does not protect a handoff from
    // eviction.
    EXPECT_FALSE(present(ids.front()));
    for (std::size_t n = 1; n < ids.size(); ++n)
        EXPECT_TRUE(present(ids[n])) << n;
    EXPECT_TRUE(present(newest));
}

} // namespace
