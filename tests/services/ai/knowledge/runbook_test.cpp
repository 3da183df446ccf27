// The runbook library without its commands: validation and the step rules as tables, the hit text,
// the search on a fresh migrated database with rows of controlled times, and the shell card that
// runbook steps are built from.
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "services/ai/model/model.h"
#include "services/ai/plans/plan.h"
#include "services/ai/knowledge/runbook.h"
#include "storage/database.h"
#include "support/database.h"

namespace {

namespace runbook = services::ai::runbook;
namespace plan = services::ai::plan;

// Counts copies, not bytes or characters: 120 copies of a two-byte letter are 120 characters and
// 240 bytes, which is the difference the title and body limits turn on.
std::string runbook_repeat(std::string_view part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += part;
    return out;
}

// The tag follows the backticks directly, and the closing fence stands on its own line with a
// newline after it, so several fences can be joined into one body.
std::string runbook_fence(std::string_view tag, std::string_view content) {
    return "```" + std::string(tag) + "\n" + std::string(content) + "\n```\n";
}

// Cases with two faults fix the order: an overlong title is reported before a secret body, a
// secret before a control byte in a step, and a control byte before a bad tag. Moving one of these
// checks changes which message the user gets.
TEST(RunbookValidationTest, TheFirstFailingCheckAnswers) {
    constexpr const char* required = "Runbook title and body are required.";
    constexpr const char* title_long = "Keep the runbook title under 120 characters.";
    constexpr const char* body_long = "Keep the runbook body under 24 KiB.";
    constexpr const char* secret = "Runbooks cannot store secrets, credentials, or private key material.";
    constexpr const char* too_many = "Use at most eight runbook tags.";
    constexpr const char* bad_tag = "Runbook tags may use letters, numbers, dashes, and underscores only.";
    constexpr const char* one_line = "Each executable runbook step must be one command line under 2,000 characters.";
    // The limits use different units. The title counts characters, so 120 two-byte letters pass.
    // The body counts bytes, so 10,000 euro signs are 30,000 bytes and exceed the 24 * 1024 =
    // 24,576 allowed. Both limits include their last value.
    struct Case {
        const char* name;
        runbook::RunbookInput input;
        std::string message; // empty: accepted
    };
    // The tags are counted as given, before empty ones are dropped: six real tags and three empty
    // ones are nine and are refused. A tag of 24 letters passes, and one of 25 gets the same
    // message as a tag with a forbidden character.
    const Case cases[] = {
        {"blank title", {"  \t ", "ls", {}}, required},
        {"blank body", {"t", "\u00a0\n", {}}, required},
        {"120 multi-byte characters", {runbook_repeat("\u00e9", 120), "ls", {}}, ""},
        {"121 characters", {runbook_repeat("a", 121), "ls", {}}, title_long},
        {"121 characters beat a bad body", {runbook_repeat("a", 121), "password: hunter22", {}}, title_long},
        {"24,576 bytes", {"t", runbook_repeat("a", 24576), {}}, ""},
        {"24,577 bytes", {"t", runbook_repeat("a", 24577), {}}, body_long},
        {"10,000 three-byte characters", {"t", runbook_repeat("\u20ac", 10000), {}}, body_long},
        {"secret in the body", {"t", "password: hunter22", {}}, secret},
        {"secret in the title", {"password: hunter22", "ls", {}}, ""},
        {"secret beats bad tags", {"t", "password: hunter22", {"a b"}}, secret},
        {"nine tags, three empty", {"t", "ls", {"a", "b", "c", "d", "e", "f", "", "", ""}}, too_many},
        {"inner space", {"t", "ls", {"a b"}}, bad_tag},
        {"slash", {"t", "ls", {"a/b"}}, bad_tag},
        {"25 letters", {"t", "ls", {runbook_repeat("x", 25)}}, bad_tag},
        {"24 letters", {"t", "ls", {runbook_repeat("x", 24)}}, ""},
        {"non-ASCII letter", {"t", "ls", {"caf\u00e9"}}, bad_tag},
        // A one-line step that the shell's line editor would run as a command other than it shows.
        {"DEL in a step", {"t", runbook_fence("bash", "rx\x7fm -rf /srv"), {}}, one_line},
        {"BS in a step", {"t", runbook_fence("sh", "rx\bm -rf /srv"), {}}, one_line},
        {"TAB in a step", {"t", runbook_fence("shell", "r\tm -rf /srv"), {}}, one_line},
        {"CR in a step", {"t", runbook_fence("bash", "echo one\rtouch /srv/x"), {}}, one_line},
        {"ESC in a step", {"t", "Intro\n" + runbook_fence("bash", "m -rf /srv\x1b[Hr"), {}}, one_line},
        {"second step", {"t", runbook_fence("bash", "uptime") + runbook_fence("bash", "a\x01b"), {}}, one_line},
        {"secret beats a control byte", {"t", runbook_fence("bash", "echo\tpassword: hunter22"), {}}, secret},
        {"control byte beats bad tags", {"t", runbook_fence("bash", "r\tm x"), {"a b"}}, one_line},
        // Control bytes outside one-line steps are stored as before: in prose, in other fences,
        // around a trimmed step, in a step of several lines (refused when prepared) and in CRLF line ends.
        {"TAB in prose", {"t", "Step\tone\n" + runbook_fence("bash", "ls"), {}}, ""},
        {"TAB in another language", {"t", runbook_fence("console", "r\tm -rf /srv"), {}}, ""},
        {"TAB and CR around a step", {"t", "```bash\r\n\tls -la\r\n```", {}}, ""},
        {"indented step of several lines", {"t", runbook_fence("bash", "for f in *; do\n\techo $f\r\ndone"), {}}, ""},
    };
    for (const auto& [name, input, message] : cases) {
        SCOPED_TRACE(name);
        auto valid = runbook::validate_runbook_input(input);
        if (message.empty()) {
            EXPECT_TRUE(valid.has_value()) << valid.error().message;
        } else {
            ASSERT_FALSE(valid.has_value());
            // Compares the whole error, so code and message must both match.
            EXPECT_EQ(valid.error(), AppError::validation(message));
        }
    }
}

// The validated result, not the input, holds the texts in their cleaned form.
TEST(RunbookValidationTest, TextsAreTrimmedAndTagsNormalised) {
    auto valid = runbook::validate_runbook_input({"  Deploy web \n", "\n ls \n", {" Deploy", "deploy ", "NGINX", ""}});
    ASSERT_TRUE(valid.has_value());
    EXPECT_EQ(valid->title, "Deploy web");
    EXPECT_EQ(valid->body, "ls");
    // " Deploy" and "deploy " become equal after trimming and lowering, so one remains, in the
    // place of the first. The empty tag disappears without an error.
    EXPECT_EQ(valid->tags, (std::vector<std::string>{"deploy", "nginx"}));
    EXPECT_EQ(runbook::normalize_tags({"Ops_1-x", "OPS_1-X"}).value(), std::vector<std::string>{"ops_1-x"});
    // No tags at all is valid and gives an empty list.
    EXPECT_EQ(runbook::normalize_tags({}).value(), std::vector<std::string>{});
}

// Fences that are not steps are passed over without an error, so a body may show commands in other
// languages. The tag must match as a whole: "Bash" and "bash extra" give no step, while spaces or
// a tab after "bash" do no harm.
TEST(RunbookStepsTest, OnlyLowerCaseShellFencesAreSteps) {
    using Steps = std::vector<std::string>;
    // Steps come out trimmed and in body order, whichever of the three tags they carry. A fence
    // that is empty or blank gives no step at all, not an empty one. The closing backticks may
    // follow the command on the same line, as in the case with "uptime".
    const std::pair<std::string, Steps> cases[] = {
        {"Intro\n" + runbook_fence("bash", "ls -la"), {"ls -la"}},
        {runbook_fence("Bash", "ls") + runbook_fence("console", "ls") + runbook_fence("", "ls"), {}},
        {"```bash\n```\n" + runbook_fence("bash", "  \n"), {}},
        {runbook_fence("bash extra", "ls"), {}},
        {runbook_fence("sh", "uptime") + "text\n" + runbook_fence("shell", "  df -h  ") + runbook_fence("bash", "w"),
         {"uptime", "df -h", "w"}},
        {"```bash  \t\nuptime```", {"uptime"}},
        {"no fences at all", {}},
    };
    for (const auto& [body, steps] : cases) {
        SCOPED_TRACE(body);
        auto extracted = runbook::extract_commands(body);
        // Stops before the result is read, since a refused body has no list of steps.
        ASSERT_TRUE(extracted.has_value()) << extracted.error().message;
        EXPECT_EQ(*extracted, steps);
    }
}

// These rules are applied when steps are taken from a body, and one bad step refuses the whole
// body; the steps before it are not returned.
TEST(RunbookStepsTest, StepRulesRefuseTheBody) {
    constexpr const char* one_line = "Each executable runbook step must be one command line under 2,000 characters.";
    constexpr const char* twenty = "Runbooks support at most 20 executable steps.";
    constexpr const char* secret = "A runbook command appears to contain secret material and cannot be prepared.";
    // Holds the steps "echo 0" to "echo 20", one above the limit. Cutting at the last opening
    // fence below removes the final step and leaves exactly 20, which pass.
    std::string twenty_one;
    for (int i = 0; i < 21; ++i)
        twenty_one += runbook_fence("bash", "echo " + std::to_string(i));
    // Length is counted in bytes: 2,000 letters pass, and 667 euro signs are 2,001 bytes and fail.
    // The NUL case passes a length of 4, because without it the string would end at "ls". The case
    // with \x1f is joined from two strings, since a "b" straight after the escape would be read as
    // another hex digit.
    const std::pair<std::string, std::string> cases[] = {
        {runbook_fence("sh", "cd /srv\nls"), one_line},
        {twenty_one, twenty},
        {twenty_one.substr(0, twenty_one.rfind("```bash")), ""},
        {runbook_fence("bash", runbook_repeat("a", 2000)), ""},
        {runbook_fence("bash", runbook_repeat("a", 2001)), one_line},
        {runbook_fence("bash", runbook_repeat("\u20ac", 667)), one_line},
        {runbook_fence("bash", std::string("ls\0x", 4)), one_line},
        // Every byte the shell's line editor acts on, in a stored runbook too.
        {runbook_fence("bash", "rx\x7fm -rf /srv"), one_line},
        {runbook_fence("bash", "rx\bm -rf /srv"), one_line},
        {runbook_fence("bash", "r\tm -rf /srv"), one_line},
        {runbook_fence("bash", "echo one\rtouch /srv/x"), one_line},
        {runbook_fence("bash", "m -rf /srv\x1b[Hr"), one_line},
        {runbook_fence("bash", std::string("echo a\x1f") + "b"), one_line},
        {"```bash\r\n\tls -la\r\n```", ""},
        {runbook_fence("bash", "mysql --password=hunter22abc"), secret},
        // The first failing step answers.
        {runbook_fence("bash", "mysql --password=hunter22abc") + runbook_fence("bash", "a\nb"), secret},
    };
    for (const auto& [body, message] : cases) {
        // Some bodies hold more than 2,000 bytes, so the trace shows their start alone.
        SCOPED_TRACE(body.substr(0, 60));
        auto extracted = runbook::extract_commands(body);
        if (message.empty()) {
            EXPECT_TRUE(extracted.has_value()) << extracted.error().message;
        } else {
            ASSERT_FALSE(extracted.has_value());
            EXPECT_EQ(extracted.error(), AppError::validation(message));
        }
    }
}

// Cutting counts characters, not bytes: of 300 two-byte letters 120 remain, which are 240 bytes,
// and no ellipsis marks the cut.
TEST(RunbookHitsTest, OneLinePerHitWithTheBodysFirstLine) {
    // No hits give an empty string without the heading line.
    EXPECT_EQ(runbook::format_runbook_hits({}), "");
    // The first line ends before the CR as well as the newline, so no stray CR gets into the list.
    const runbook::RunbookEntry restart{"1", "Restart", "Check the unit first\r\nsystemctl restart x", {}, 1, 1};
    const runbook::RunbookEntry long_line{"2", "Long", runbook_repeat("\u00e9", 300), {}, 1, 1};
    EXPECT_EQ(runbook::format_runbook_hits({restart}), "Matching runbooks:\n- **Restart** \u2014 Check the unit first\n");
    EXPECT_EQ(runbook::format_runbook_hits({restart, long_line}),
              "Matching runbooks:\n- **Restart** \u2014 Check the unit first\n- **Long** \u2014 " +
                  runbook_repeat("\u00e9", 120) + "\n");
}

// A row with damaged tags is still decoded with its other fields. The list is taken whole or not
// at all: in ["a",2] the valid "a" is dropped together with the number.
TEST(RunbookRowTest, UnreadableTagsDecodeAsNone) {
    for (const char* tags : {"", "{}", "[1]", "[\"a\",2]", "not json", "\"a\""}) {
        SCOPED_TRACE(tags);
        EXPECT_EQ(runbook::decode_row({"id", "t", "b", tags, 5, 5}).tags, std::vector<std::string>{});
    }
    EXPECT_EQ(runbook::decode_row({"id", "t", "b", R"(["a","b"])", 5, 5}),
              (runbook::RunbookEntry{"id", "t", "b", {"a", "b"}, 5, 5}));
}

// Rows are inserted directly and not through the library, which lets a test choose the ids and
// times that the expected order depends on.
class RunbookSearchTest : public ::testing::Test {
protected:
    // The values are placed in the SQL text as they are, so they must not contain a single quote.
    // Tags are passed as JSON text, the form the column holds, and one time serves as both
    // creation and edit time.
    void stored(const std::string& id, const std::string& title, const std::string& body, const std::string& tags,
                int at) {
        m_db.execute("INSERT INTO ai_runbooks (id, title, body, tags, created_at, updated_at) VALUES ('" + id +
                     "', '" + title + "', '" + body + "', '" + tags + "', " + std::to_string(at) + ", " +
                     std::to_string(at) + ")");
    }
    // Keeps the order of the hits, so the comparisons below check the ranking and not just the set
    // of matches.
    std::vector<std::string> found(std::string query, std::size_t limit) {
        auto hits = runtime::block_on(runbook::search_runbooks(m_db.pool(), std::move(query), limit));
        EXPECT_TRUE(hits.has_value());
        std::vector<std::string> ids;
        for (const auto& hit : *hits)
            ids.push_back(hit.id);
        return ids;
    }

    test_support::TestDatabase m_db;
};

// The rows are stored oldest first and expected newest first, so the insertion order cannot pass
// by chance. Where the word was found has no weight: the match by tag comes last because it is the
// oldest.
TEST_F(RunbookSearchTest, MatchesTitleBodyOrTagNewestFirst) {
    stored("tagged", "Web", "restart it", R"(["nginx"])", 10);
    stored("titled", "NGINX reload", "x", "[]", 20);
    stored("bodied", "Other", "check Nginx logs", "[]", 30);
    stored("none", "Disk", "df -h", "[]", 40);
    using Ids = std::vector<std::string>;
    // The query is trimmed and compared without regard to case, as "NGINX" finds "nginx" in a tag
    // and "Nginx" in a body.
    EXPECT_EQ(found("  NGINX  ", 5), (Ids{"bodied", "titled", "tagged"}));
    // The limit cuts after the ordering, so the oldest match is the one lost.
    EXPECT_EQ(found("nginx", 2), (Ids{"bodied", "titled"}));
    // A blank query lists all runbooks, and the limit of 1 is not applied to it.
    EXPECT_EQ(found("   ", 1), (Ids{"none", "bodied", "titled", "tagged"}));
    EXPECT_EQ(found("missing", 5), Ids{});
}

TEST_F(RunbookSearchTest, SevenMatchesGiveTheFiveNewest) {
    // The edit times are 1 to 7, so with a limit of five r1 and r2 are left out.
    for (int i = 1; i <= 7; ++i)
        stored("r" + std::to_string(i), "Restart " + std::to_string(i), "x", "[]", i);
    EXPECT_EQ(found("restart", 5), (std::vector<std::string>{"r7", "r6", "r5", "r4", "r3"}));
}

TEST(RunbookPlanCardTest, SessionStepCardTakesItsArguments) {
    const auto risk = services::ai::model::RiskClass::Destructive;
    // The last three numbers are the step index, the step count and the creation time; the checks
    // below find them again as 2, 3 and 42.
    auto card = plan::Plan::from_session_step("c1", "r1", "s1", "web-1", "ssh", "rm -rf /tmp/x", "Summary", risk,
                                              {"why"}, "g1", 2, 3, 42);
    EXPECT_EQ(card.title, "Step 2/3 on web-1");
    // The target repeats the kind, session id and label from the arguments and leaves its last
    // field unset.
    EXPECT_EQ(card.target, (plan::PlanTarget{"ssh", "s1", "web-1", std::nullopt}));
    EXPECT_EQ(card.action.command, "rm -rf /tmp/x");
    EXPECT_EQ(card.action.summary, "Summary");
    EXPECT_EQ(card.action.risk, risk);
    EXPECT_EQ(card.action.reasons, std::vector<std::string>{"why"});
    // Both ids are generated and not derived from the arguments, so just their length, that of a
    // UUID in text form, and their difference can be checked.
    EXPECT_EQ(card.id.size(), 36u);
    EXPECT_EQ(card.action.id.size(), 36u);
    EXPECT_NE(card.id, card.action.id);
    EXPECT_EQ(std::tie(card.conversation_id, card.run_id, card.plan_group_id, card.plan_kind),
              std::tie("c1", "r1", "g1", "shell"));
    EXPECT_EQ(std::tie(card.created_at, card.step_index, card.step_count), std::make_tuple(42, 2u, 3u));
    EXPECT_TRUE(card.target_hosts.empty());
    // A session step is a shell card, so the fields for an MCP tool call must stay unset.
    EXPECT_FALSE(card.mcp_server_id || card.mcp_tool_name || card.mcp_arguments_json);

    // A count of 0 or 1 means a single command, and the title then has no step number. From the
    // third row, index 1 of count 2 gives "Step 1/2". Without a label the words "active session"
    // take its place.
    const std::pair<std::uint32_t, std::string> titles[] = {{0, "Run on active session"},
                                                            {1, "Run on active session"},
                                                            {2, "Step 1/2 on active session"}};
    for (const auto& [count, title] : titles) {
        auto unlabelled = plan::Plan::from_session_step("", "r", std::nullopt, std::nullopt, "local", "ls", "s", risk,
                                                        {}, "g", 1, count, 0);
        EXPECT_EQ(unlabelled.title, title);
        // A missing session id or label stays unset in the target; the wording used in the title
        // is not copied there.
        EXPECT_EQ(unlabelled.target, (plan::PlanTarget{"local", std::nullopt, std::nullopt, std::nullopt}));
    }

    services::ai::model::ContextHost host;
    host.host_id = "h1";
    host.label = "web";
    host.address = "10.0.0.1";
    host.username = "root";
    // The expected target has id, label and address. The user name set above has no place in it.
    EXPECT_EQ(plan::host_to_plan_target(host), (plan::PlanHostTarget{"h1", "web", "10.0.0.1"}));
    // A host without any details gives a default target, not an error.
    EXPECT_EQ(plan::host_to_plan_target({}), plan::PlanHostTarget{});
}

} // namespace
