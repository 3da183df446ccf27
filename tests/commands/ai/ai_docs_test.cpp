// ai_docs_search through the command table, over the documentation pages shipped with the build:
// the answer's form, blank queries, the limit and its default, and what the bridge refuses.
#include <gtest/gtest.h>

#include "commands/command_harness.h"

namespace {

using test_support::bridge_text;

// No orchestrator is registered: the search needs no state and ignores the AI settings.
class AiDocsCommandTest : public test_support::CommandHarness {};

TEST_F(AiDocsCommandTest, FindsTheShippedPages) {
    const auto hits = ok("ai_docs_search", R"({"query":"  Plan CARD "})");
    ASSERT_TRUE(hits.is_array());
    ASSERT_FALSE(hits.empty());
    bool found = false;
    for (const auto& hit : hits) {
        // Every key, in order.
        std::vector<std::string> keys;
        for (const auto& [key, value] : hit.items())
            keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"path", "title", "snippet", "score"}));
        EXPECT_EQ(hit["score"], 2);
        if (hit["path"] == "plan-cards.md") {
            found = true;
            EXPECT_EQ(hit["title"], "Plan cards and approval");
        }
    }
    EXPECT_TRUE(found) << json::write(hits);
}

TEST_F(AiDocsCommandTest, BlankQueriesAndLimits) {
    EXPECT_EQ(json::write(ok("ai_docs_search", R"({"query":"   "})")), "[]");
    EXPECT_EQ(json::write(ok("ai_docs_search", R"({"query":"the","limit":0})")), "[]");
    EXPECT_EQ(ok("ai_docs_search", R"({"query":"the","limit":2})").size(), 2u);
    // Absent or null: ten at most, here every shipped page that has the word.
    const auto all = ok("ai_docs_search", R"({"query":"the","limit":4294967295})");
    ASSERT_GE(all.size(), 5u);
    EXPECT_LE(all.size(), 10u);
    EXPECT_EQ(ok("ai_docs_search", R"({"query":"the"})"), all);
    EXPECT_EQ(ok("ai_docs_search", R"({"query":"the","limit":null})"), all);
}

TEST_F(AiDocsCommandTest, TheBridgeRefusesUnreadableArguments) {
    EXPECT_EQ(rejected("ai_docs_search", R"({"limit":3})"),
              bridge_text("invalid args `query` for command `ai_docs_search`: command ai_docs_search missing "
                          "required key query"));
    for (const char* args :
         {R"({"query":"x","limit":-1})", R"({"query":"x","limit":1.5})", R"({"query":"x","limit":4294967296})",
          R"({"query":"x","limit":"3"})", R"({"query":null})"}) {
        SCOPED_TRACE(args);
        const std::string text = rejected("ai_docs_search", args);
        EXPECT_TRUE(text.starts_with("\"invalid args `")) << text;
        EXPECT_NE(text.find("for command `ai_docs_search`"), std::string::npos) << text;
    }
}

} // namespace
