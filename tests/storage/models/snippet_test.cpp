// Snippet input cleaning and decoding, row conversion and the Snippet JSON form.
#include <gtest/gtest.h>

#include "storage/models/snippet.h"
#include "json/json.h"

namespace {

using storage::models::Snippet;
using storage::models::SnippetInput;
using storage::models::SnippetRow;

// n copies of a UTF-8 text.
std::string repeat(std::string_view text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += text;
    return out;
}

// Description and tags default to absent and empty, so a case spells out just the fields it is
// about. The same helper builds the inputs and the expected results.
SnippetInput snippet_input(std::string name, std::string command, std::optional<std::string> description = std::nullopt,
                           std::vector<std::string> tags = {}) {
    return SnippetInput{std::move(name), std::move(command), std::move(description), std::move(tags)};
}

// Eight tags that differ from one another plus one chosen by the caller, which decides the side of
// the eight-tag limit: "i" makes nine distinct tags, while "A" folds onto "a" and leaves eight.
std::vector<std::string> nine_tags(std::string last) {
    return {"a", "b", "c", "d", "e", "f", "g", "h", std::move(last)};
}

// Inputs with two faults pin the order of the checks: a blank name is reported before an empty or
// long command, and a long command before a long name. Reordering the steps in normalize would
// change which message the user sees.
TEST(SnippetInputTest, NormalizeReportsTheFirstFailureInStepOrder) {
    struct Case {
        const char* what;
        SnippetInput input;
        const char* message;
    };
    // The command limit is measured in UTF-8 bytes. U+00E9 takes two, so 5,001 of them make 10,002
    // bytes and are refused, although a count of characters would let them through. U+3000, the
    // ideographic space, counts as blank just as ASCII white space does.
    const Case cases[] = {
        {"blank name and an empty command", snippet_input(" \t", ""), "Snippet name is required."},
        {"blank name and a long command", snippet_input("\u3000", repeat("a", 10'001)), "Snippet name is required."},
        {"command of blank lines", snippet_input("list", "\n \n"), "Snippet command is required."},
        {"command of 10,001 bytes", snippet_input("list", repeat("a", 10'001)),
         "Keep snippet commands under 10,000 characters."},
        {"command of 5,001 two-byte characters", snippet_input("list", repeat("\u00e9", 5'001)),
         "Keep snippet commands under 10,000 characters."},
        {"name of 81 bytes", snippet_input(repeat("n", 81), "ls"), "Keep snippet names under 80 characters."},
        {"name and command both too long", snippet_input(repeat("n", 81), repeat("a", 10'001)),
         "Keep snippet commands under 10,000 characters."},
        {"nine distinct tags", snippet_input("list", "ls", std::nullopt, nine_tags("i")),
         "Use at most eight tags per snippet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto clean = c.input.normalize();
        // A fatal check, because the next line reads error(), which makes sense only for a refused
        // input.
        ASSERT_FALSE(clean.has_value());
        EXPECT_EQ(clean.error(), AppError::validation(c.message));
    }
}

// The expected value is a whole SnippetInput, so a case about one field also shows that the others
// came through unchanged.
TEST(SnippetInputTest, NormalizeAcceptsTheLimitsAndCleansEveryField) {
    struct Case {
        const char* what;
        SnippetInput input;
        SnippetInput clean;
    };
    // Limits are inclusive: 5,000 two-byte characters make exactly 10,000 bytes and pass. Tags are
    // counted after blanks and duplicates are gone. In the "Prod" case the two blanks drop out,
    // "prod" folds onto the earlier "Prod", and the rest is sorted without regard to case: API,
    // db, Prod. Plain byte order would put Prod before db.
    const Case cases[] = {
        {"command of exactly 10,000 bytes", snippet_input("list", repeat("a", 10'000)),
         snippet_input("list", repeat("a", 10'000))},
        {"command of 5,000 two-byte characters", snippet_input("list", repeat("\u00e9", 5'000)),
         snippet_input("list", repeat("\u00e9", 5'000))},
        {"name of exactly 80 bytes", snippet_input(repeat("n", 80), "ls"), snippet_input(repeat("n", 80), "ls")},
        {"command surrounded by blank lines", snippet_input("  list ", "\n\n  ls -la\n\n"),
         snippet_input("list", "ls -la")},
        {"nine tags of which two differ in ASCII case", snippet_input("list", "ls", std::nullopt, nine_tags("A")),
         snippet_input("list", "ls", std::nullopt, {"a", "b", "c", "d", "e", "f", "g", "h"})},
        {"blank tags do not count", snippet_input("list", "ls", std::nullopt, {" ", "", " Prod ", "db", "prod", "API"}),
         snippet_input("list", "ls", std::nullopt, {"API", "db", "Prod"})},
        {"blank description", snippet_input("list", "ls", " \u00a0 "), snippet_input("list", "ls")},
        {"description trimmed, inner space kept", snippet_input("list", "ls", "  all  files \n"),
         snippet_input("list", "ls", "all  files")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto clean = c.input.normalize();
        // The streamed part is evaluated only when the assertion fails, so error() is not read on
        // a successful result.
        ASSERT_TRUE(clean.has_value()) << clean.error().message;
        EXPECT_EQ(*clean, c.clean);
    }
}

TEST(SnippetInputTest, DecodesStrictlyWithDefaultsForOptionalKeys) {
    // The parse step is unwrapped here, so each text must be well-formed JSON; what the lambda
    // returns is the outcome of the decoding alone.
    auto decode = [](std::string_view text) { return json::decode<SnippetInput>(json::parse(text).value()); };
    EXPECT_EQ(decode(R"({"name":"n","command":"c"})").value(), snippet_input("n", "c"));
    // A null description and an empty tag list decode to the same value as missing keys, and the
    // unknown keys "id" and "sortOrder" are ignored.
    EXPECT_EQ(decode(R"({"name":"n","command":"c","description":null,"tags":[],"id":"x","sortOrder":4})").value(),
              snippet_input("n", "c"));
    EXPECT_EQ(decode(R"({"name":"n","command":"c","description":"d","tags":["t"]})").value(),
              snippet_input("n", "c", "d", {"t"}));

    // Optional does not mean nullable for tags: the key may be left out, but null is refused,
    // unlike for the description. A wrong element type refuses the whole input.
    for (const char* refused : {R"({"name":"n","command":"c","tags":null})", R"({"name":"n"})",
                                R"({"name":null,"command":"c"})", R"({"name":"n","command":"c","tags":[1]})"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(decode(refused).has_value());
    }
    EXPECT_EQ(decode(R"({"name":"n"})").error().message, "missing field `command`");
}

TEST(SnippetTest, JsonFormWritesEveryKeyInOrder) {
    // The three numbers differ, so swapping the sort order and the two times would show in the
    // text.
    const Snippet snippet{"snippet_ff", "list", "ls -la", std::nullopt, {"fs", "ops"}, 2, 10, 11};
    // Comparing text rather than parsed values fixes the key order and the compact spacing, and
    // shows that an absent description is written as null instead of being left out.
    EXPECT_EQ(json::write(json::encode(snippet)),
              R"({"id":"snippet_ff","name":"list","command":"ls -la","description":null,"tags":["fs","ops"],)"
              R"("sortOrder":2,"createdAt":10,"updatedAt":11})");
}

TEST(SnippetTest, RowTagsMustBeAJsonArrayOfStrings) {
    // In a row the tags are one JSON text, which snippet_from_row has to parse; the other fields
    // stay fixed, so a refusal can come only from the tags.
    auto row = [](std::string tags) {
        return SnippetRow{.id = "snippet_1",
                          .name = "n",
                          .command = "c",
                          .description = "d",
                          .tags = std::move(tags),
                          .sort_order = 3,
                          .created_at = 4,
                          .updated_at = 5};
    };
    // White space around the array is accepted, whereas other text after it, as in "[\"a\"] x"
    // below, is refused.
    EXPECT_EQ(storage::models::snippet_from_row(row(" [\"a\",\"b\"] ")).value(),
              (Snippet{"snippet_1", "n", "c", "d", {"a", "b"}, 3, 4, 5}));
    EXPECT_TRUE(storage::models::snippet_from_row(row("[]")).value().tags.empty());

    for (const char* tags : {"[1]", "not json", "{}", "\"a\"", "[\"a\"] x", "[null]"}) {
        SCOPED_TRACE(tags);
        auto snippet = storage::models::snippet_from_row(row(tags));
        ASSERT_FALSE(snippet.has_value());
        // Stored tags that can't be read are reported as the general database error, not as a
        // validation error about user input.
        EXPECT_EQ(snippet.error(), AppError::database());
    }
}

} // namespace
