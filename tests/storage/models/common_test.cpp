// The shared catalogue rules: trimming, colours, the tag rule, record ids, the tags column and
// the authentication method's JSON form.
#include <gtest/gtest.h>

#include <regex>

#include "storage/models/common.h"
#include "json/json.h"

namespace {

using storage::models::AuthMethod;

// Only the ends are stripped: "\t\r\n a  b \v\f" keeps the two blanks between its letters. A text
// with nothing left after trimming gives nullopt, the same result as an input that was absent from
// the start.
TEST(CommonRulesTest, TrimmingRemovesUnicodeWhiteSpaceAndMakesBlankAbsent) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> trimmed;
    };
    const Case cases[] = {
        {"  web  ", "web"},
        {"\t\r\n a  b \v\f", "a  b"},
        {"\u00a0\u3000x\u2028\u205f\u0085", "x"}, // no-break, ideographic, line separator, NEL
        {"\u1680\u2000\u200a\u202f", std::nullopt},
        {"\u200bx\u200b", "\u200bx\u200b"}, // zero-width space is not white space
        {"é ", "é"},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // value_or gives the trace a text for the row whose value is absent, since an empty
        // optional must not be dereferenced.
        SCOPED_TRACE(c.value.value_or("<absent>"));
        EXPECT_EQ(storage::models::optional(c.value), c.trimmed);
    }
}

// The result can be longer than the input, so it cannot be built letter by letter in the same
// space. U+0390 takes two bytes in UTF-8, while its upper form is three code points of two bytes
// each. Stray bytes such as \xff pass through unchanged, and the letters around them are still
// converted.
TEST(CommonRulesTest, UpperCasingIsFullUnicode) {
    struct Case {
        std::string text;
        std::string upper;
    };
    const Case cases[] = {
        {"terminal 1", "TERMINAL 1"},
        {"straße", "STRASSE"},                        // one letter becomes two
        {"\ufb01le \ufb03", "FILE FFI"},              // ligatures
        {"\u1f80\u1fb3", "\u1f08\u0399\u0391\u0399"}, // iota subscript: capital and iota
        {"\u0390", "\u0399\u0308\u0301"},             // three code points
        {"éçñ ıi ǆ", "ÉÇÑ II Ǆ"},                     // one-to-one mappings
        {"ΣΑΣ σας ПРИВЕТ привет", "ΣΑΣ ΣΑΣ ПРИВЕТ ПРИВЕТ"},
        {"a\xff-z\xc3", "A\xff-Z\xc3"}, // bytes outside UTF-8 kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(storage::models::to_upper(c.text), c.upper);
    }
}

// Blanks around the value are dropped before its shape is judged, so " #abcdef " is accepted. A
// blank inside is a wrong digit: "# ABCDE" has the right length of seven characters and is still
// refused. Blank or absent input is accepted and means no colour.
TEST(CommonRulesTest, ColoursAreSixHexDigitsStoredInUpperCase) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> stored; // meaningful when accepted
        // A separate flag is needed because an accepted blank is also stored as nullopt, so the
        // stored field alone could not tell acceptance from refusal.
        bool accepted;
    };
    const Case cases[] = {
        {" #abcdef ", "#ABCDEF", true},
        {"#a1B2c3", "#A1B2C3", true},
        {"", std::nullopt, true},
        {" \t", std::nullopt, true},
        {std::nullopt, std::nullopt, true},
        {"#ABCDE", {}, false},
        {"abcdefg", {}, false},
        {"#GGGGGG", {}, false},
        {"#ABCDEF1", {}, false},
        {"#ABCDEF12", {}, false},
        {"# ABCDE", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<absent>"));
        // The result has two layers. The outer one says whether the value was accepted, and the
        // optional inside it says whether there is a colour at all.
        auto color = storage::models::validate_color(c.value);
        if (c.accepted) {
            ASSERT_TRUE(color.has_value());
            EXPECT_EQ(*color, c.stored);
        } else {
            ASSERT_FALSE(color.has_value());
            EXPECT_EQ(color.error(), AppError::validation("Color must be a six-digit hexadecimal value."));
        }
    }
}

// Unlike optional(), a text that is blank after trimming is an error here. The caller's second
// argument becomes the start of the message, so it has to read as a field name shown to the user.
TEST(CommonRulesTest, RequiredTextNamesTheField) {
    EXPECT_EQ(storage::models::required_text("  x ", "Host label").value(), "x");
    EXPECT_EQ(storage::models::required_text(" \u00a0 ", "Host label").error(),
              AppError::validation("Host label is required."));
}

// Two different foldings are at work. Duplicates are found by ASCII case alone, while the order
// comes from the Unicode lower-case form. In the first row Prod, db and API survive, and their
// keys prod, db and api put them in the order API, db, Prod. "é" and "É" are not duplicates but
// have equal sort keys, so they stay in input order, which needs a stable sort.
TEST(CommonRulesTest, TagRuleTrimsSortsAndKeepsTheFirstSpellingOfADuplicate) {
    struct Case {
        const char* what;
        std::vector<std::string> tags;
        std::vector<std::string> cleaned;
    };
    const Case cases[] = {
        {"example", {" Prod ", "db", "", "prod", "API"}, {"API", "db", "Prod"}},
        {"case duplicates", {"Prod", "prod", "PROD"}, {"Prod"}},
        {"empty", {}, {}},
        {"only blanks", {" ", "\t", "\u00a0"}, {}},
        {"prefix first", {"ab", "B", "a"}, {"a", "ab", "B"}},
        {"stable among equal lower-case forms", {"b", "A", "a"}, {"A", "b"}},
        // Sorted by the Unicode lower-case form, compared byte by byte: "e" before "é".
        {"unicode sort key", {"Émile", "eve", "Zed"}, {"eve", "Zed", "Émile"}},
        {"non-ascii lower-casing", {"Äx", "áx"}, {"áx", "Äx"}},
        {"dotted capital I lowers to two code points", {"İ", "i"}, {"i", "İ"}},
        {"word-final sigma", {"ΑΣ", "ας"}, {"ΑΣ", "ας"}},
        // Only ASCII letters are folded when duplicates are dropped.
        {"non-ascii case kept", {"é", "É"}, {"é", "É"}},
        {"inner white space kept", {"a  b", "A  B"}, {"a  b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(storage::models::normalize_tags(c.tags), c.cleaned);
    }
}

// The column is written without blanks between items, but the reader also accepts blanks around
// and between them. An empty list is stored as "[]", and the reader needs that form: an empty text
// or null is refused.
TEST(CommonRulesTest, TagsColumnRoundTripsAndRefusesAnythingButAnArrayOfStrings) {
    EXPECT_EQ(storage::models::tags_to_column({"API", "db"}), R"(["API","db"])");
    EXPECT_EQ(storage::models::tags_to_column({}), "[]");
    EXPECT_EQ(storage::models::tags_from_column(" [\"a\", \"b\"]\n").value(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(storage::models::tags_from_column("[]").value().empty());
    // One bad part refuses the whole column. "[1]" is an array with a wrong item, and "[\"a\"] x"
    // starts with a good array but has text after it. Each gives the general database error, not a
    // validation message.
    for (const char* text : {"[1]", "not json", "{}", "\"a\"", "[\"a\"] x", "null", ""}) {
        SCOPED_TRACE(text);
        auto tags = storage::models::tags_from_column(text);
        ASSERT_FALSE(tags.has_value());
        EXPECT_EQ(tags.error(), AppError::database());
    }
}

TEST(CommonRulesTest, RecordIdsAreThePrefixAndHexNanoseconds) {
    using namespace std::chrono;
    // A value-initialised time point is the clock's epoch, so the offset added to it below is
    // exactly the nanosecond count that ends up in the id.
    const system_clock::time_point epoch{};
    EXPECT_EQ(storage::models::record_id("host", epoch + nanoseconds(255)), "host_ff");
    // One second is 1000000000 nanoseconds, which is 3b9aca00 in hexadecimal.
    EXPECT_EQ(storage::models::record_id("snippet", epoch + seconds(1)), "snippet_3b9aca00");
    EXPECT_EQ(storage::models::record_id("host", epoch), "host_0");
    // A time before the epoch is held at zero, so no minus sign can get into an id.
    EXPECT_EQ(storage::models::record_id("host", epoch - seconds(5)), "host_0");

    // This call takes no time, so its exact result is unknown and only the shape can be tested.
    // "group_0" would match the pattern too, which is why it is ruled out separately.
    const std::string id = storage::repositories::groups::new_id("group");
    EXPECT_TRUE(std::regex_match(id, std::regex("^group_[0-9a-f]+$"))) << id;
    EXPECT_NE(id, "group_0");
}

// The object form must hold exactly one key, and the value of that key must be null. Two valid
// names together are refused, as is {"key":1}. Letter case counts in both forms, so "Key" fails as
// a string and as an object key.
TEST(CommonRulesTest, AuthMethodDecodesItsExactNameOrAUnitObject) {
    struct Case {
        const char* json;
        std::optional<AuthMethod> method;
    };
    const Case cases[] = {
        {R"("password")", AuthMethod::Password},
        {R"("key")", AuthMethod::Key},
        {R"("agent")", AuthMethod::Agent},
        {R"({"key":null})", AuthMethod::Key},
        {R"("Key")", std::nullopt},
        {R"("")", std::nullopt},
        {"1", std::nullopt},
        {"null", std::nullopt},
        {"{}", std::nullopt},
        {R"({"key":null,"agent":null})", std::nullopt},
        {R"({"key":1})", std::nullopt},
        {R"({"Key":null})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Every text in the table is valid JSON, so parse succeeds and each refusal comes from
        // decode.
        auto method = json::decode<AuthMethod>(json::parse(c.json).value());
        EXPECT_EQ(method.has_value(), c.method.has_value());
        // The values are compared only when both exist, because a mismatch already reported by the
        // line above does not stop the test.
        if (method && c.method) {
            EXPECT_EQ(*method, *c.method);
        }
    }
    // "Key" is passed as a value here, not as JSON text, so it needs no inner quotes.
    EXPECT_EQ(json::decode<AuthMethod>("Key").error().message,
              "unknown variant `Key`, expected one of `password`, `key`, `agent`");
    EXPECT_EQ(json::write(json::encode(AuthMethod::Agent)), R"("agent")");
}

} // namespace
