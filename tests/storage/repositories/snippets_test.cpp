// The snippets repository on a fresh migrated database: creation order, update, delete, reorder
// and rows whose tags cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>

#include "runtime/runtime.h"
#include "storage/repositories/snippets.h"
#include "support/database.h"

namespace {

namespace snippets = storage::repositories::snippets;
using storage::models::Snippet;
using storage::models::SnippetInput;

const AppError snippet_not_found = AppError::not_found("Snippet");

// The fields are filled by position, so the parameters keep the order of SnippetInput; name and
// command are both strings, and a swap would still compile.
SnippetInput snippet_to_save(std::string name, std::string command,
                             std::optional<std::string> description = std::nullopt,
                             std::vector<std::string> tags = {}) {
    return SnippetInput{std::move(name), std::move(command), std::move(description), std::move(tags)};
}

// The helpers wait for one asynchronous repository call on the test's own database. add unwraps
// the result, so it is for snippets that must be accepted, while create hands back the Result for
// tests that expect a rejection. positions is keyed by name, so names must differ in a test that
// uses it.
class SnippetsRepositoryTest : public ::testing::Test {
protected:
    std::shared_ptr<storage::Pool> pool() const { return m_db.pool(); }

    Result<Snippet> create(SnippetInput input) {
        return runtime::block_on(snippets::create_snippet(pool(), std::move(input)));
    }
    // A snippet that needs no more than a name.
    Snippet add(std::string name) { return create(snippet_to_save(name, "echo " + name)).value(); }
    Result<Snippet> get(const std::string& id) { return runtime::block_on(snippets::get_snippet(pool(), id)); }
    Result<void> remove(const std::string& id) { return runtime::block_on(snippets::delete_snippet(pool(), id)); }
    Result<void> reorder(std::vector<std::string> ids) {
        return runtime::block_on(snippets::reorder_snippets(pool(), std::move(ids)));
    }
    Result<std::vector<Snippet>> list() { return runtime::block_on(snippets::list_snippets(pool())); }

    // name -> (sort order, updated_at) of every stored snippet.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> positions() {
        std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
        const auto snippets = list().value();
        for (const auto& snippet : snippets)
            out[snippet.name] = {snippet.sort_order, snippet.updated_at};
        return out;
    }

    test_support::TestDatabase m_db;
};

TEST_F(SnippetsRepositoryTest, CreateStoresTheCleanedSnippetLast) {
    EXPECT_TRUE(list().value().empty());
    // Tags are trimmed, the empty one is dropped, "fs" counts as a repeat of "Fs" and the first
    // spelling stays; the rest is sorted, which gives Fs, ops.
    const Snippet first =
        create(snippet_to_save(" list ", "\n ls -la \n", std::nullopt, {"ops", " Fs ", "fs", ""})).value();
    EXPECT_TRUE(std::regex_match(first.id, std::regex("^snippet_[0-9a-f]+$"))) << first.id;
    EXPECT_EQ(first.name, "list");
    EXPECT_EQ(first.command, "ls -la");
    EXPECT_EQ(first.description, std::nullopt);
    EXPECT_EQ(first.tags, (std::vector<std::string>{"Fs", "ops"}));
    EXPECT_EQ(first.sort_order, 0);
    EXPECT_EQ(first.created_at, first.updated_at);
    EXPECT_EQ(get(first.id).value(), first);

    EXPECT_EQ(add("second").sort_order, 1);
    // A command of one space is empty once trimmed; the count below shows that nothing was stored
    // for it.
    EXPECT_EQ(create(snippet_to_save("x", " ")).error(), AppError::validation("Snippet command is required."));
    EXPECT_EQ(list().value().size(), 2u);
}

TEST_F(SnippetsRepositoryTest, NewSnippetsGoAfterTheLargestSortOrderPresent) {
    struct Case {
        const char* deleted;
        std::int64_t next_sort_order;
    };
    // a, b and c get 0, 1 and 2. Without c the largest left is 1 and d gets 2; without b it is 2
    // and d gets 3, where a count of the rows would give 2 and collide with c.
    const Case cases[] = {{"c", 2}, {"b", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deleted);
        m_db.execute("DELETE FROM snippets");
        std::map<std::string, std::string> ids;
        for (const char* name : {"a", "b", "c"})
            ids[name] = add(name).id;
        ASSERT_TRUE(remove(ids[c.deleted]).has_value());
        EXPECT_EQ(add("d").sort_order, c.next_sort_order);
    }
}

TEST_F(SnippetsRepositoryTest, UpdateReplacesTheTextsAndKeepsOrderAndCreation) {
    add("first");
    const Snippet snippet = add("second");
    // An old stamp makes the change visible without waiting: updated_at must move past 3 while
    // created_at stays 3.
    m_db.execute("UPDATE snippets SET created_at = 3, updated_at = 3");

    auto updated = runtime::block_on(
        snippets::update_snippet(pool(), snippet.id, snippet_to_save(" renamed ", " pwd ", " where ", {"b", "A"})));
    ASSERT_TRUE(updated.has_value()) << updated.error().message;
    EXPECT_EQ(updated->name, "renamed");
    EXPECT_EQ(updated->command, "pwd");
    EXPECT_EQ(updated->description, "where");
    EXPECT_EQ(updated->tags, (std::vector<std::string>{"A", "b"}));
    EXPECT_EQ(updated->sort_order, 1);
    EXPECT_EQ(updated->created_at, 3);
    EXPECT_GT(updated->updated_at, 3);
    EXPECT_EQ(get(snippet.id).value(), *updated);

    // The input is checked before the id is looked at.
    EXPECT_EQ(runtime::block_on(snippets::update_snippet(pool(), "snippet_missing", snippet_to_save("", "ls"))).error(),
              AppError::validation("Snippet name is required."));
    EXPECT_EQ(
        runtime::block_on(snippets::update_snippet(pool(), "snippet_missing", snippet_to_save("n", "ls"))).error(),
        snippet_not_found);
}

TEST_F(SnippetsRepositoryTest, IdsMatchExactlyAndADeletedSnippetIsGone) {
    const Snippet snippet = add("list");
    // The "snippet_" prefix has letters, so the upper-case id differs from the stored one even if
    // its hex part is all digits.
    std::string upper = snippet.id;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_EQ(get(upper).error(), snippet_not_found);
    EXPECT_EQ(remove(upper).error(), snippet_not_found);

    EXPECT_TRUE(remove(snippet.id).has_value());
    EXPECT_EQ(remove(snippet.id).error(), snippet_not_found);
    EXPECT_EQ(get(snippet.id).error(), snippet_not_found);
}

TEST_F(SnippetsRepositoryTest, ReorderIsAllOrNothingWithOneTimestamp) {
    struct Case {
        const char* what;
        std::vector<std::string> order; // names; "missing" names no snippet
        bool succeeds;
        std::map<std::string, std::int64_t> sort_orders;
    };
    // An id gets its index in the list, and rows not named keep their order value: for a, c, a the
    // result is c 1 and a 2, and b stays at 1 beside c. The failing list would give a and b the
    // values they already have, so there the timestamps are what reveals a partial write.
    const Case cases[] = {
        {"B then A", {"b", "a"}, true, {{"a", 1}, {"b", 0}, {"c", 2}}},
        {"a missing id at the end", {"a", "b", "missing"}, false, {{"a", 0}, {"b", 1}, {"c", 2}}},
        {"empty list", {}, true, {{"a", 0}, {"b", 1}, {"c", 2}}},
        {"an id named twice keeps its later position", {"a", "c", "a"}, true, {{"a", 2}, {"b", 1}, {"c", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_db.execute("DELETE FROM snippets");
        std::map<std::string, std::string> ids{{"missing", "snippet_missing"}};
        for (const char* name : {"a", "b", "c"})
            ids[name] = add(name).id;
        // add has just stamped the rows; setting 3 lets the loop below tell touched rows from
        // untouched ones.
        m_db.execute("UPDATE snippets SET updated_at = 3");

        std::vector<std::string> ordered_ids;
        for (const auto& name : c.order)
            ordered_ids.push_back(ids[name]);
        auto reordered = reorder(ordered_ids);
        if (c.succeeds) {
            EXPECT_TRUE(reordered.has_value()) << reordered.error().message;
        } else {
            EXPECT_EQ(reordered.error(), snippet_not_found);
        }

        const auto after = positions();
        // Taken from the first named row; the named rows after it must carry the same value.
        std::optional<std::int64_t> shared_stamp;
        for (const auto& [name, place] : after) {
            SCOPED_TRACE(name);
            EXPECT_EQ(place.first, c.sort_orders.at(name));
            // After a failed reorder no row counts as named, so the rows must still hold 3, even
            // those listed before the missing id.
            const bool named = c.succeeds && std::count(c.order.begin(), c.order.end(), name) > 0;
            if (!named) {
                EXPECT_EQ(place.second, 3);
                continue;
            }
            EXPECT_GT(place.second, 3);
            if (shared_stamp) {
                EXPECT_EQ(place.second, *shared_stamp);
            }
            shared_stamp = place.second;
        }
    }
}

TEST_F(SnippetsRepositoryTest, EqualSortOrdersListByNameIgnoringAsciiCase) {
    const Snippet a = add("a");
    add("B");
    const Snippet c = add("c");
    // Only c is named and moves to 0, where a already is; B keeps 1. B therefore comes last
    // although it was created before c.
    ASSERT_TRUE(reorder({c.id}).has_value());
    std::vector<std::string> names;
    const auto snippets = list().value();
    for (const auto& snippet : snippets)
        names.push_back(snippet.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "c", "B"}));
    EXPECT_EQ(get(a.id).value().sort_order, 0);
}

TEST_F(SnippetsRepositoryTest, ARowWhoseTagsAreNotStringsFailsGetAndTheWholeList) {
    const Snippet good = add("good");
    // All three are valid JSON, but none is an array of strings: a number inside an array, an
    // object, and a bare string.
    for (const char* tags : {"[1]", "{\"a\":1}", "\"ops\""}) {
        SCOPED_TRACE(tags);
        const Snippet bad = add("bad");
        // Written with SQL because SnippetInput can carry nothing but strings as tags.
        m_db.execute("UPDATE snippets SET tags = '" + std::string(tags) + "' WHERE id = '" + bad.id + "'");
        EXPECT_EQ(get(bad.id).error(), AppError::database());
        EXPECT_EQ(list().error(), AppError::database());
        EXPECT_TRUE(get(good.id).has_value());
        // Delete works on a row that get refuses, and it has to: a bad row left here would make
        // the final list fail.
        ASSERT_TRUE(remove(bad.id).has_value());
    }
    EXPECT_EQ(list().value().size(), 1u);
}

} // namespace
