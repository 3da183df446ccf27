// What a documentation question hands the model: the shipped pages' block, then the matching
// runbooks of a fresh database.
#include <gtest/gtest.h>

#include <string>

#include "runtime/runtime.h"
#include "services/ai/knowledge/docs_search.h"
#include "support/database.h"

namespace {

namespace docs = services::ai::docs_search;

// GoogleTest builds a new fixture object per test, so m_db starts again each time and rows stored
// by one test are not seen by the next.
class SearchContextTest : public ::testing::Test {
protected:
    // The values are pasted between single quotes as they are, so the texts given here must not
    // hold a single quote. `at` fills both created_at and updated_at, which makes a larger number
    // the newer runbook by either column.
    void runbook(const std::string& id, const std::string& title, const std::string& body, int at) {
        m_db.execute("INSERT INTO ai_runbooks (id, title, body, tags, created_at, updated_at) VALUES ('" + id + "', '" +
                     title + "', '" + body + "', '[]', " + std::to_string(at) + ", " + std::to_string(at) + ")");
    }
    // A failed search is recorded as a test failure and then read as empty text, so the caller's
    // comparison still runs.
    std::string context(std::string query) {
        auto text = runtime::block_on(docs::build_search_context(m_db.pool(), std::move(query)));
        EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message);
        return text.value_or("");
    }

    test_support::TestDatabase m_db;
};

TEST_F(SearchContextTest, NoPageAndNoRunbookGiveOnlyTheNoMatchSentence) {
    // This row makes the test mean "nothing matched" rather than "the table is empty".
    runbook("r1", "Restart nginx", "sudo systemctl restart nginx", 10);
    EXPECT_EQ(context("zqxwvj-nothing-holds-this"), "No matching Harbrek AI docs found for this query.");
}

TEST_F(SearchContextTest, MatchingRunbooksFollowTheDocumentationBlock) {
    runbook("r1", "Rotate zqxwvj logs", "logrotate -f /etc/logrotate.conf\nsecond line", 10);
    // The upper-case query finds the lower-case title, and only the first line of the body reaches
    // the list.
    EXPECT_EQ(context("ZQXWVJ"), "No matching Harbrek AI docs found for this query.\n"
                                 "Matching runbooks:\n"
                                 "- **Rotate zqxwvj logs** — logrotate -f /etc/logrotate.conf\n");

    // A question the shipped pages answer keeps their block first.
    const std::string cards = context("plan card");
    // Only the heading is compared, so the wording of the pages can change. Runbook r1 holds
    // neither word of the question, hence no runbook list.
    EXPECT_TRUE(cards.starts_with("Matching documentation:\n")) << cards;
    EXPECT_EQ(cards.find("Matching runbooks:"), std::string::npos) << cards;
}

TEST_F(SearchContextTest, ABlankQueryListsEveryRunbookAndAQuestionTheFiveNewest) {
    for (int n = 1; n <= 7; ++n)
        runbook("r" + std::to_string(n), "Runbook zqxwvj " + std::to_string(n), "step " + std::to_string(n), n);
    auto listed = [](int newest, int oldest) {
        std::string text = "No matching Harbrek AI docs found for this query.\nMatching runbooks:\n";
        for (int n = newest; n >= oldest; --n)
            text += "- **Runbook zqxwvj " + std::to_string(n) + "** — step " + std::to_string(n) + "\n";
        return text;
    };
    // Three spaces count as blank and list 7 down to 1. The word query matches the same seven but
    // stops after 7, 6, 5, 4, 3.
    EXPECT_EQ(context("   "), listed(7, 1));
    EXPECT_EQ(context("zqxwvj"), listed(7, 3));
}

TEST_F(SearchContextTest, AFailedRunbookSearchIsTheError) {
    // Without the table the runbook query fails, and that must come back as an error, not as the
    // no-match sentence.
    m_db.execute("DROP TABLE ai_runbooks");
    EXPECT_FALSE(runtime::block_on(docs::build_search_context(m_db.pool(), "nginx")).has_value());
}

} // namespace
