// The snippet commands dispatched in-process through the command table, on a fresh migrated
// database: answers, validation limits, bridge texts and reorders.
#include <gtest/gtest.h>

#include <regex>

#include "command_harness.h"
#include "runtime/runtime.h"

namespace {

using test_support::bridge_text;
using test_support::error_record;

// Adds two helpers to the shared harness, one for making minimal snippets and one for a compact
// view of order and timestamps.
class SnippetCommandsTest : public test_support::CommandHarness {
protected:
    // The name is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
    std::string create(std::string_view name) {
        return ok("snippets_create", R"({"input":{"name":")" + std::string(name) + R"(","command":"ls"}})")["id"]
            .get<std::string>();
    }

    // name -> "sortOrder/updatedAt" of every listed snippet, in list order.
    std::vector<std::pair<std::string, std::string>> listed() {
        // A vector of pairs and not a map, so that the list order is part of the comparison.
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& snippet : ok("snippets_list", "{}"))
            out.emplace_back(snippet["name"].get<std::string>(),
                             std::to_string(snippet["sortOrder"].get<std::int64_t>()) + "/" +
                                 std::to_string(snippet["updatedAt"].get<std::int64_t>()));
        return out;
    }
};

// Follows one snippet from creation to deletion, checking that each command answers the same
// stored record.
TEST_F(SnippetCommandsTest, CreateGetAndUpdateAnswerTheStoredSnippet) {
    EXPECT_EQ(json::write(ok("snippets_list", "{}")), "[]");
    // The input mixes padding, an unsorted tag list with a duplicate and a blank, and an id and
    // sortOrder that a caller may not choose.
    const auto created = ok("snippets_create", R"({"input":{"name":" list ","command":"\n ls -la \n",)"
                                               R"("tags":[" b","A","a",""],"id":"ignored","sortOrder":9}})");
    const std::string id = created["id"].get<std::string>();
    EXPECT_TRUE(std::regex_match(id, std::regex("^snippet_[0-9a-f]+$"))) << id;
    const std::string time = std::to_string(created["createdAt"].get<std::int64_t>());
    // The tags " b", "A", "a" and "" become "A" and "b": trimmed, blanks dropped, duplicates
    // merged regardless of case with the first spelling kept, then sorted. The sent sortOrder 9 is
    // ignored in favour of 0, and both timestamps are equal on a new snippet.
    EXPECT_EQ(json::write(created), R"({"id":")" + id +
                                        R"(","name":"list","command":"ls -la","description":null,)"
                                        R"("tags":["A","b"],"sortOrder":0,"createdAt":)" +
                                        time + R"(,"updatedAt":)" + time + "}");
    EXPECT_EQ(ok("snippets_get", R"({"id":")" + id + R"("})"), created);
    // A new snippet goes to the end of the list, one position after the existing one.
    EXPECT_EQ(ok("snippets_create", R"({"input":{"name":"second","command":"pwd"}})")["sortOrder"], 1);

    // An update replaces the editable fields and does not merge them: tags are left out here, so
    // the stored ones are cleared. Position and creation time are kept.
    const auto updated = ok("snippets_update", R"({"id":")" + id +
                                                   R"(","input":{"name":"list all",)"
                                                   R"("command":"ls -a","description":" hidden too "}})");
    EXPECT_EQ(updated["description"], "hidden too");
    EXPECT_EQ(json::write(updated["tags"]), "[]");
    EXPECT_EQ(updated["sortOrder"], 0);
    EXPECT_EQ(updated["createdAt"], created["createdAt"]);
    EXPECT_EQ(ok("snippets_list", "{}")[0], updated);

    EXPECT_EQ(json::write(ok("snippets_delete", R"({"id":")" + id + R"("})")), "null");
    // Deleting is not idempotent: a second delete of the same id is an error, just like reading
    // it.
    for (const char* command : {"snippets_delete", "snippets_get"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(rejected(command, R"({"id":")" + id + R"("})"), error_record("NOT_FOUND", "Snippet was not found."));
    }
    // The input is valid, so this shows that an update does not create a snippet under an unknown
    // id.
    EXPECT_EQ(rejected("snippets_update", R"({"id":")" + id + R"(","input":{"name":"n","command":"c"}})"),
              error_record("NOT_FOUND", "Snippet was not found."));
}

TEST_F(SnippetCommandsTest, LimitsCountBytesAndTagsAfterTheTagRule) {
    // The tags argument is a ready-made JSON list body, quotes included, while name and command
    // are bare text that gets quoted here.
    auto input = [](std::string name, std::string command, std::string tags) {
        return R"({"input":{"name":")" + name + R"(","command":")" + command + R"(","tags":[)" + tags + "]}}";
    };
    const std::string nine_distinct = R"("a","b","c","d","e","f","g","h","i")";
    // "h" and "H" count as one tag, which leaves eight and meets the limit. The limit therefore
    // applies after duplicates are merged, not to the list as sent.
    const std::string nine_with_duplicate = R"("a","b","c","d","e","f","g","h","H")";
    struct Case {
        const char* what;
        std::string args;
        std::string error; // empty: accepted
    };
    // The limits are inclusive although the messages say "under": 80 and 10,000 are accepted, 81
    // and 10,001 are refused.
    const Case cases[] = {
        {"command of 10,000 bytes", input("n", std::string(10'000, 'x'), ""), ""},
        {"command of 10,001 bytes", input("n", std::string(10'001, 'x'), ""),
         error_record("VALIDATION", "Keep snippet commands under 10,000 characters.")},
        {"name of 80 bytes", input(std::string(80, 'n'), "ls", ""), ""},
        {"name of 81 bytes", input(std::string(81, 'n'), "ls", ""),
         error_record("VALIDATION", "Keep snippet names under 80 characters.")},
        {"nine tags, two differing in case", input("n", "ls", nine_with_duplicate), ""},
        {"nine distinct tags", input("n", "ls", nine_distinct),
         error_record("VALIDATION", "Use at most eight tags per snippet.")},
        {"blank name", input(" ", "ls", ""), error_record("VALIDATION", "Snippet name is required.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Uses call because a case may go either way, whereas ok and rejected each expect one
        // outcome.
        auto reply = call("snippets_create", c.args);
        EXPECT_EQ(reply.ok, c.error.empty());
        if (!c.error.empty()) {
            EXPECT_EQ(json::write(reply.value), c.error);
        }
    }
    // Three cases are accepted: the 10,000-byte command, the 80-byte name and the nine tags that
    // merge to eight. The refused ones must leave no row.
    EXPECT_EQ(ok("snippets_list", "{}").size(), 3u);
}

TEST_F(SnippetCommandsTest, UndecodableArgumentsGetTheBridgeText) {
    struct Case {
        const char* command;
        const char* args;
        const char* text;
    };
    // Null tags are refused although omitted tags are fine, so optional here does not mean
    // nullable. The update without an id carries a valid input, which leaves the id as the only
    // thing to complain about.
    const Case cases[] = {
        {"snippets_create", "{}",
         "invalid args `input` for command `snippets_create`: command snippets_create missing required key input"},
        {"snippets_create", R"({"input":{"name":"n","command":"c","tags":null}})",
         "invalid args `input` for command `snippets_create`: invalid type: null, expected a sequence"},
        {"snippets_update", R"({"input":{"name":"n","command":"c"}})",
         "invalid args `id` for command `snippets_update`: command snippets_update missing required key id"},
        {"snippets_reorder", R"({"orderedIds":"a"})",
         "invalid args `orderedIds` for command `snippets_reorder`: invalid type: string \"a\", expected a sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(rejected(c.command, c.args), bridge_text(c.text));
    }
    // The input objects sent above hold a valid name and command, so an empty list shows that
    // nothing was stored despite the refusals.
    EXPECT_EQ(json::write(ok("snippets_list", "{}")), "[]");
}

TEST_F(SnippetCommandsTest, ReorderWritesOnePositionAndTimestampOrNothing) {
    const std::string a = create("A");
    const std::string b = create("B");
    // A fixed old timestamp makes any later write to a row show up in listed().
    m_db.execute("UPDATE snippets SET updated_at = 3");

    // The unknown id comes last, after two valid ones, so writes made before it is noticed would
    // have to be undone. The valid ids keep their current order, which means that only a changed
    // timestamp could betray a partial write.
    EXPECT_EQ(rejected("snippets_reorder", R"({"orderedIds":[")" + a + R"(",")" + b + R"(","missing"]})"),
              error_record("NOT_FOUND", "Snippet was not found."));
    EXPECT_EQ(listed(), (std::vector<std::pair<std::string, std::string>>{{"A", "0/3"}, {"B", "1/3"}}));
    // An empty list is accepted as a reorder of nothing and must not touch any row.
    EXPECT_EQ(json::write(ok("snippets_reorder", R"({"orderedIds":[]})")), "null");
    EXPECT_EQ(listed(), (std::vector<std::pair<std::string, std::string>>{{"A", "0/3"}, {"B", "1/3"}}));

    // Positions follow the order of the ids sent, so B moves to 0 and A to 1.
    EXPECT_EQ(json::write(ok("snippets_reorder", R"({"orderedIds":[")" + b + R"(",")" + a + R"("]})")), "null");
    const auto snippets = ok("snippets_list", "{}");
    ASSERT_EQ(snippets.size(), 2u);
    EXPECT_EQ(snippets[0]["name"], "B");
    EXPECT_EQ(snippets[0]["sortOrder"], 0);
    EXPECT_EQ(snippets[1]["sortOrder"], 1);
    // Both rows carry the same time, so the reorder takes its timestamp once and not per row.
    EXPECT_EQ(snippets[0]["updatedAt"], snippets[1]["updatedAt"]);
    EXPECT_GT(snippets[0]["updatedAt"].get<std::int64_t>(), 3);
}

} // namespace
