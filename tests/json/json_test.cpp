// Tests of the strict JSON layer: parsing, typed decoding with its messages, and the writers.
#include "json/json.h"
#include "json/utf8.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Most of these tests push text through the layer: a text is parsed, decoded as a C++ type,
// encoded and written back, and the result is compared as a whole string, so error wording and key
// order are fixed to the byte. This enumeration and the record below it give the table-driven
// codecs something to work on. Their codec specialisations must be declared before the first use
// that instantiates them. Later tests read fields by hand, check refusals with their line and
// column, and build values directly to test the writer. The last one cuts and counts UTF-8 text.
enum class AuthMethod { Password, Key, Agent };

// Holds one member for each way a record table can treat a key: required, optional, defaulted, and
// a nested type with its own codec. A member added here is neither read nor written until the
// codec's field table lists it.
struct HostSample {
    std::string label;
    std::uint16_t port = 0;
    std::optional<std::string> notes;
    std::vector<std::string> tags;
    AuthMethod auth_method = AuthMethod::Password;
};

}  // namespace

// An explicit specialisation must sit in a namespace that encloses the template's own, so the
// unnamed namespace is closed before this point and opened again after the codecs.
template <>
struct json::Codec<AuthMethod> : json::EnumCodec<AuthMethod> {
    // The order here is the order in which messages list the accepted names: `password`, `key`,
    // `agent`. Names match by exact case, so "Key" is an unknown variant.
    static constexpr json::EnumName<AuthMethod> names[] = {
        {AuthMethod::Password, "password"}, {AuthMethod::Key, "key"}, {AuthMethod::Agent, "agent"}};
};

// One table drives both directions: the same entries decode an object or an array and decide how
// the record is written.
template <>
struct json::Codec<HostSample> : json::RecordCodec<HostSample> {
    // Appears in messages, as in "expected struct HostSample with 5 elements".
    static constexpr std::string_view record_name = "HostSample";
    // Declaration order matters three times: it is the order of the written keys, the position of
    // each value in the array form, and the order in which missing fields are looked for. A plain
    // field must be present. An optional one may be absent or null and is written as null. A
    // defaulted one may be absent, but null is refused: "tags":null gives "invalid type: null,
    // expected a sequence".
    static constexpr auto fields = std::tuple{
        json::field("label", &HostSample::label),
        json::field("port", &HostSample::port),
        json::optional_field("notes", &HostSample::notes),
        json::defaulted_field("tags", &HostSample::tags),
        json::field("authMethod", &HostSample::auth_method),
    };
};

namespace {

// Parses and decodes `text` as T: the value written back compactly, or "error: " and the message.
template <class T>
std::string attempt(std::string_view text) {
    // Parse and decode failures come back with the same prefix, so a table row fixes the message
    // but does not show which of the two steps refused the text.
    auto value = json::parse(text);
    if (!value)
        return "error: " + value.error().message;
    auto decoded = json::decode<T>(*value);
    if (!decoded)
        return "error: " + decoded.error().message;
    // Writing the decoded value rather than the parsed one shows what decoding kept. For
    // HostSample, unknown keys are gone, absent notes become null, and an authMethod given as
    // {"agent":null} comes back as "agent".
    return json::write(json::encode(*decoded));
}

using Attempt = std::string (*)(std::string_view);

// One row of the decoding table. Success and failure share the expected column, told apart by the
// "error: " prefix.
struct DecodeCase {
    const char* name;
    const char* text;
    // A plain function pointer, so rows that decode to different types can share one array; each
    // row names its own instantiation of attempt.
    Attempt decode_as;
    const char* expected;
};

// Compares whole messages, so any change to the wording, the quoting of the offending value or the
// order of the checks shows up here.
TEST(JsonDecode, ValuesAndExactMessages) {
    // Numbers are judged by how they are spelled, not by their value: 22.0 is refused as u16
    // although it is whole, while 22 is taken as a double and written as 22.0. Messages repeat the
    // source spelling, as with `1e20`. For records, present values are decoded before missing
    // fields are reported, and in sorted key order: {"label":1,"authMethod":"Key"} has two bad
    // values, and authMethod is named because it sorts before label.
    const DecodeCase cases[] = {
        // Integers are exact.
        {"u16 upper bound", "65535", attempt<std::uint16_t>, "65535"},
        {"u16 zero", "0", attempt<std::uint16_t>, "0"},
        {"u16 too large", "70000", attempt<std::uint16_t>, "error: invalid value: integer `70000`, expected u16"},
        {"u16 negative", "-1", attempt<std::uint16_t>, "error: invalid value: integer `-1`, expected u16"},
        {"u16 fraction", "22.5", attempt<std::uint16_t>, "error: invalid type: floating point `22.5`, expected u16"},
        {"u16 whole float", "22.0", attempt<std::uint16_t>, "error: invalid type: floating point `22.0`, expected u16"},
        {"u16 exponent float", "1e20", attempt<std::uint16_t>, "error: invalid type: floating point `1e20`, expected u16"},
        {"u16 small float", "0.001", attempt<std::uint16_t>, "error: invalid type: floating point `0.001`, expected u16"},
        {"u16 quoted", "\"21\"", attempt<std::uint16_t>, "error: invalid type: string \"21\", expected u16"},
        {"u16 null", "null", attempt<std::uint16_t>, "error: invalid type: null, expected u16"},
        {"u16 boolean", "true", attempt<std::uint16_t>, "error: invalid type: boolean `true`, expected u16"},
        {"u8 too large", "256", attempt<std::uint8_t>, "error: invalid value: integer `256`, expected u8"},
        {"i8 too small", "-129", attempt<std::int8_t>, "error: invalid value: integer `-129`, expected i8"},
        {"i32 negative", "-2147483648", attempt<std::int32_t>, "-2147483648"},
        {"u32 negative", "-5", attempt<std::uint32_t>, "error: invalid value: integer `-5`, expected u32"},
        {"i64 lower bound", "-9223372036854775808", attempt<std::int64_t>, "-9223372036854775808"},
        {"i64 too large", "9223372036854775808", attempt<std::int64_t>,
         "error: invalid value: integer `9223372036854775808`, expected i64"},
        {"u64 upper bound", "18446744073709551615", attempt<std::uint64_t>, "18446744073709551615"},
        // Floating point accepts integers.
        {"f64 from integer", "22", attempt<double>, "22.0"},
        {"f64 fraction", "-0.5", attempt<double>, "-0.5"},
        {"f64 quoted", "\"1.5\"", attempt<double>, "error: invalid type: string \"1.5\", expected f64"},
        // Strings and booleans.
        {"string", "\"abc\"", attempt<std::string>, "\"abc\""},
        {"string from number", "21", attempt<std::string>, "error: invalid type: integer `21`, expected a string"},
        {"string from null", "null", attempt<std::string>, "error: invalid type: null, expected a string"},
        {"string from array", "[]", attempt<std::string>, "error: invalid type: sequence, expected a string"},
        {"string from object", "{}", attempt<std::string>, "error: invalid type: map, expected a string"},
        {"quoted string in message", R"("a\"b\\c\nd")", attempt<bool>,
         R"(error: invalid type: string "a\"b\\c\nd", expected a boolean)"},
        {"boolean from integer", "1", attempt<bool>, "error: invalid type: integer `1`, expected a boolean"},
        // Optional values and lists.
        {"optional null", "null", attempt<std::optional<std::string>>, "null"},
        {"optional present", "\"x\"", attempt<std::optional<std::string>>, "\"x\""},
        {"optional wrong type", "5", attempt<std::optional<std::string>>,
         "error: invalid type: integer `5`, expected a string"},
        {"list", "[1,2]", attempt<std::vector<std::uint16_t>>, "[1,2]"},
        {"list with null element", "[1,null]", attempt<std::vector<std::uint16_t>>,
         "error: invalid type: null, expected u16"},
        {"list from object", "{}", attempt<std::vector<std::uint16_t>>,
         "error: invalid type: map, expected a sequence"},
        {"free-form value", R"({"b":1,"a":[true,null]})", attempt<json::Value>, R"({"a":[true,null],"b":1})"},
        // Enumerations: a name, or an object with one name key holding null.
        {"enum name", "\"agent\"", attempt<AuthMethod>, "\"agent\""},
        {"enum object form", R"({"key":null})", attempt<AuthMethod>, "\"key\""},
        {"enum wrong case", "\"Key\"", attempt<AuthMethod>,
         "error: unknown variant `Key`, expected one of `password`, `key`, `agent`"},
        {"enum object wrong case", R"({"Key":null})", attempt<AuthMethod>,
         "error: unknown variant `Key`, expected one of `password`, `key`, `agent`"},
        {"enum object with value", R"({"key":1})", attempt<AuthMethod>,
         "error: invalid type: integer `1`, expected null"},
        {"enum empty object", "{}", attempt<AuthMethod>,
         "error: invalid value: map, expected one of `password`, `key`, `agent`"},
        {"enum object with two keys", R"({"agent":null,"key":null})", attempt<AuthMethod>,
         "error: invalid value: map, expected one of `password`, `key`, `agent`"},
        {"enum number", "5", attempt<AuthMethod>,
         "error: invalid type: integer `5`, expected one of `password`, `key`, `agent`"},
        {"enum null", "null", attempt<AuthMethod>,
         "error: invalid type: null, expected one of `password`, `key`, `agent`"},
        // Records.
        {"record complete", R"({"label":"web","port":22,"notes":"n","tags":["a"],"authMethod":"key"})",
         attempt<HostSample>, R"({"label":"web","port":22,"notes":"n","tags":["a"],"authMethod":"key"})"},
        {"record optional absent and default taken", R"({"authMethod":{"agent":null},"port":0,"label":"x"})",
         attempt<HostSample>, R"({"label":"x","port":0,"notes":null,"tags":[],"authMethod":"agent"})"},
        {"record optional null", R"({"label":"x","port":1,"notes":null,"authMethod":"password"})",
         attempt<HostSample>, R"({"label":"x","port":1,"notes":null,"tags":[],"authMethod":"password"})"},
        {"record unknown keys ignored", R"({"id":"h1","label":"x","port":1,"sortOrder":[{}],"authMethod":"key"})",
         attempt<HostSample>, R"({"label":"x","port":1,"notes":null,"tags":[],"authMethod":"key"})"},
        {"record missing field", R"({"port":22,"authMethod":"key"})", attempt<HostSample>,
         "error: missing field `label`"},
        {"record first missing field in declaration order", R"({"port":22})", attempt<HostSample>,
         "error: missing field `label`"},
        {"record wrong type wins over missing field", R"({"port":"22"})", attempt<HostSample>,
         "error: invalid type: string \"22\", expected u16"},
        {"record reports the failing key that sorts first", R"({"label":1,"authMethod":"Key"})",
         attempt<HostSample>, "error: unknown variant `Key`, expected one of `password`, `key`, `agent`"},
        {"record port out of range", R"({"label":"x","port":65536,"authMethod":"key"})", attempt<HostSample>,
         "error: invalid value: integer `65536`, expected u16"},
        {"record default given as null", R"({"label":"x","port":1,"tags":null,"authMethod":"key"})",
         attempt<HostSample>, "error: invalid type: null, expected a sequence"},
        {"record required text null", R"({"label":null,"port":1,"authMethod":"key"})", attempt<HostSample>,
         "error: invalid type: null, expected a string"},
        {"record from string", "\"x\"", attempt<HostSample>,
         "error: invalid type: string \"x\", expected struct HostSample"},
        {"record inside a list", R"([{"label":"x","port":1,"authMethod":"key"},{"port":1}])",
         attempt<std::vector<HostSample>>, "error: missing field `label`"},
        // Records written as arrays of their values in declaration order.
        {"record array", R"(["x",22,null,["t"],"agent"])", attempt<HostSample>,
         R"({"label":"x","port":22,"notes":null,"tags":["t"],"authMethod":"agent"})"},
        {"record array too short", R"(["x",22])", attempt<HostSample>,
         "error: invalid length 2, expected struct HostSample with 5 elements"},
        {"record array skipping a default is still short", R"(["x",22,null,[]])", attempt<HostSample>,
         "error: invalid length 4, expected struct HostSample with 5 elements"},
        {"record array too long", R"(["x",22,null,[],"key",1])", attempt<HostSample>,
         "error: invalid length 6, expected fewer elements in array"},
        {"record array element of wrong type", R"(["x","22",null,[],"key"])", attempt<HostSample>,
         "error: invalid type: string \"22\", expected u16"},
        // A repeated key is refused wherever it appears.
        {"duplicate key", R"({"label":"a","label":"b","port":1,"authMethod":"key"})", attempt<HostSample>,
         "error: duplicate key `label`"},
        {"duplicate key in an unknown nested object", R"({"label":"a","port":1,"authMethod":"key","meta":{"x":1,"x":2}})",
         attempt<HostSample>, "error: duplicate key `x`"},
        {"duplicate key in a list element", R"([{"k":1},{"k":1,"k":2}])", attempt<json::Value>,
         "error: duplicate key `k`"},
        {"same key in different objects", R"([{"k":1},{"k":2,"o":{"k":3}}])", attempt<json::Value>,
         R"([{"k":1},{"k":2,"o":{"k":3}}])"},
    };
    for (const DecodeCase& c : cases) {
        // Adds the row's name to a failure, since the comparison below is the same source line for
        // all rows.
        SCOPED_TRACE(c.name);
        // A failed EXPECT does not end the test, so one run reports all the wrong rows.
        EXPECT_EQ(c.decode_as(c.text), c.expected);
    }
}

// Reads a two-field record without a field table and expects the messages that the table-driven
// codec gives.
TEST(JsonDecode, ObjectReaderHandWrittenCodec) {
    // A codec that does not fit a table reads fields itself; the reader's rules are the same.
    struct Window {
        std::uint32_t cols = 0;
        std::optional<std::uint32_t> rows;
    };
    // The results of the field calls are not looked at: a wrong shape or a bad value comes out of
    // finish, which therefore has to be the last call. The fields fill a local window, and finish
    // hands it back when nothing failed.
    auto decode_window = [](const json::Value& value) {
        json::ObjectReader reader(value, "Window");
        Window window;
        // The calls also describe the array form. Two fields are asked for, so [80] is reported as
        // length 1 against 2 elements.
        reader.field("cols", window.cols);
        reader.optional_field("rows", window.rows);
        return reader.finish(window);
    };

    auto full = decode_window(json::parse(R"({"cols":80,"rows":30})").value());
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->cols, 80u);
    EXPECT_EQ(full->rows, std::optional<std::uint32_t>(30));

    auto absent = decode_window(json::parse(R"({"cols":80})").value());
    ASSERT_TRUE(absent.has_value());
    // An absent optional key leaves the member empty and is not an error.
    EXPECT_EQ(absent->rows, std::nullopt);

    // In the array form even an optional field needs its place: rows may be left out of an object
    // but not off the end of an array.
    EXPECT_EQ(decode_window(json::parse("[80]").value()).error().message,
              "invalid length 1, expected struct Window with 2 elements");
    EXPECT_EQ(decode_window(json::parse("7").value()).error().message,
              "invalid type: integer `7`, expected struct Window");
}

// Rows come in three shapes: accepted, with the text written back; refused with an exact message;
// and refused with both pointers null, where the loop checks just the general form of the message.
struct ParseCase {
    const char* name;
    const char* text;
    const char* written;  // the value written back, or nullptr when the text is refused
    const char* error;    // the exact refusal where it has serde_json's wording, else nullptr
};

// Accepted rows are compared after writing, so white space between tokens is lost and escapes come
// back as plain UTF-8.
TEST(JsonParse, AcceptsOneValueAndRefusesEverythingElse) {
    const ParseCase cases[] = {
        {"white space around", " \n\t{ \"a\" : [ 1 , 2 ] }\r\n ", R"({"a":[1,2]})", nullptr},
        {"scalar", "true", "true", nullptr},
        {"whole float stays a float", "22.0", "22.0", nullptr},
        {"unicode escape", R"("\u00e9\ud83d\ude00")", "\"\xC3\xA9\xF0\x9F\x98\x80\"", nullptr},
        {"empty text", "", nullptr, "EOF while parsing a value at line 1 column 0"},
        {"only white space", "  ", nullptr, "EOF while parsing a value at line 1 column 2"},
        {"trailing garbage", "{} x", nullptr, "trailing characters at line 1 column 4"},
        {"two values", "1 2", nullptr, "trailing characters at line 1 column 3"},
        {"unterminated array", "[1,2", nullptr, "EOF while parsing a list at line 1 column 4"},
        {"unterminated object", "{\"a\"", nullptr, "EOF while parsing an object at line 1 column 4"},
        {"unterminated string", "\"abc", nullptr, "EOF while parsing a string at line 1 column 4"},
        {"trailing comma in array", "[1,]", nullptr, nullptr},
        {"trailing comma in object", R"({"a":1,})", nullptr, nullptr},
        {"comment", "// note\n1", nullptr, nullptr},
        {"single quotes", "'a'", nullptr, nullptr},
        {"unquoted key", "{a:1}", nullptr, nullptr},
        {"not a number", "NaN", nullptr, nullptr},
        {"number overflow", "1e400", nullptr, nullptr},
        {"invalid UTF-8", "\"\xFF\"", nullptr, nullptr},
        {"raw control character", "\"a\nb\"", nullptr, nullptr},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = json::parse(c.text);
        if (c.written != nullptr) {
            // ASSERT ends the test here, because the next line dereferences the result and needs
            // it to hold a value.
            ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
            EXPECT_EQ(json::write(*parsed), c.written);
            continue;
        }
        // Must come before the checks below, which read the error and need the parse to have
        // failed.
        ASSERT_FALSE(parsed.has_value());
        if (c.error != nullptr) {
            EXPECT_EQ(parsed.error().message, c.error);
        }
        // Names of the form json.exception must not leak into the message, whatever its wording.
        EXPECT_EQ(parsed.error().message.find("json.exception"), std::string::npos);
        // All refusals in this table have to name a place, including rows that give no exact
        // wording.
        EXPECT_NE(parsed.error().message.find(" at line "), std::string::npos);
    }
}

// A reader that skips unknown keys needs each repeat's place to refuse only its own keys: the
// place is the object's JSON pointer, array positions and escaped keys included, and the later
// value stands. Everything else is refused as parse() refuses it.
TEST(JsonParse, ReportingRepeatsGivesEachWithItsObjectsPlace) {
    // Repeats sit at several depths here. The key a/b contains a slash, which a JSON pointer
    // writes as ~1, and the repeated y holds an object with a repeat of its own.
    const auto parsed = json::parse_reporting_repeats(
        R"({"a":1,"a/b":{"k":[{"x":1},{"y":1,"y":{"z":0,"z":1}}]},"c":{},"a":2,"a":[{"d":1,"d":2}]})");
    ASSERT_TRUE(parsed) << parsed.error().message;
    // Entries follow the order in which the repeats are met in the text: y is seen to repeat
    // before its new value, with the two z keys, is read. Each occurrence after the first adds an
    // entry, so the three a keys at the outermost level give two.
    const std::vector<json::RepeatedKey> expected{
        {"/a~1b/k/1", "y"}, {"/a~1b/k/1/y", "z"}, {"", "a"}, {"", "a"}, {"/a/0", "d"}};
    EXPECT_EQ(parsed->repeated_keys, expected);
    // The last a is the array, so the earlier 1 and 2 are gone; inside it d is 2, and z is 1 for
    // the same reason.
    EXPECT_EQ(json::write(parsed->value), R"({"a":[{"d":2}],"a/b":{"k":[{"x":1},{"y":{"z":1}}]},"c":{}})");

    // The same key in two sibling objects is not a repeat, since each object counts its own keys.
    const auto clean = json::parse_reporting_repeats(R"([{"k":1},{"k":2}])");
    ASSERT_TRUE(clean);
    EXPECT_TRUE(clean->repeated_keys.empty());
    // The closing brace is absent, so the text is refused although its repeated key alone would be
    // tolerated.
    EXPECT_FALSE(json::parse_reporting_repeats(R"({"a":1,"a":2)"));
    // One level past the limit of 128, which holds for this entry point too.
    EXPECT_FALSE(json::parse_reporting_repeats(std::string(129, '[') + std::string(129, ']')));
}

TEST(JsonParse, SyntaxErrorNamesLineAndColumn) {
    // The stray x stands on the third line behind two spaces, hence column 3: the column starts
    // again after each line break.
    auto parsed = json::parse("{\n  \"a\": 1,\n  x\n}");
    ASSERT_FALSE(parsed.has_value());
    // Compares just the end of the message, leaving the wording before the place open.
    EXPECT_TRUE(parsed.error().message.ends_with(" at line 3 column 3")) << parsed.error().message;
}

// Writing, copying and comparing recurse per level: a hostile text nested 100000 deep (found by
// the JSON reader's fuzz target) overflowed the stack when written back. The reader stops at 128.
TEST(JsonParse, NestingDeeperThanTheLimitIsRefusedWithItsPlace) {
    // The depth argument counts repetitions of the opening text, not levels. An opening such as
    // {"a":[ adds two levels each time.
    auto nested = [](std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += open;
        text += inner;
        for (std::size_t i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    // 128 is the deepest nesting that is accepted; the first refused row below has one more.
    const auto deepest = json::parse(nested(128, "[", "", "]"));
    ASSERT_TRUE(deepest) << deepest.error().message;
    // Takes the deepest accepted value through writing, parsing again and comparing, the steps
    // that recurse once per level.
    EXPECT_EQ(json::parse(json::write(*deepest)).value(), *deepest);
    // 64 repetitions of an object holding an array make exactly 128 levels, so both kinds of
    // container count towards the same limit.
    EXPECT_TRUE(json::parse(nested(64, "{\"a\":[", "1", "]}")));

    // The place is that of the bracket that opens level 129. In the row with 65 pairs, 64 openings
    // of 7 characters take 448 columns and 128 levels; after the two leading spaces the next brace
    // is at 2 + 448 + 1 = 451. The brackets inside the key text do not count as levels. The row
    // without closing brackets shows that the limit is reported before the end of the text is
    // reached.
    const struct {
        std::string text;
        std::string message;
    } refused[] = {
        {nested(129, "[", "", "]"), "recursion limit exceeded at line 1 column 129"},
        {nested(100000, "[", "", "]"), "recursion limit exceeded at line 1 column 129"},
        {"\n  " + nested(65, "{\"[{\":[", "1", "]}"), "recursion limit exceeded at line 2 column 451"},
        {nested(200, "[", "", ""), "recursion limit exceeded at line 1 column 129"},
    };
    for (const auto& c : refused) {
        // Shortened because one of the texts is 200000 characters long. The rows made of plain
        // square brackets look alike in the trace.
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto parsed = json::parse(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, c.message);
    }
}

// Contrasts the two object types: Value sorts its keys, while Record keeps the order in which they
// were added.
TEST(JsonWrite, ValueKeysSortedByteOrderRecordKeysInInsertionOrder) {
    // Sorting goes by byte, so B (0x42) comes before _ (0x5F), then a and b, and the two-byte é,
    // which starts with 0xC3, comes last.
    json::Value value = json::parse(R"({"b":1,"a":{"d":null,"c":[1,2.5,"x"]},"_":0,"B":0,"\u00e9":0})").value();
    // The expected text is in two pieces because a raw literal would take \xC3 as four ordinary
    // characters; the compiler joins the adjacent literals.
    EXPECT_EQ(json::write(value), R"({"B":0,"_":0,"a":{"c":[1,2.5,"x"],"d":null},"b":1,)"
                                  "\"\xC3\xA9\":0}");

    json::Record record = json::Record::object();
    record["zeta"] = 1;
    record["alpha"] = nullptr;
    // An embedded free-form value keeps its sorted order inside the record.
    record["payload"] = json::encode(json::Value{{"y", 1}, {"x", 2}});
    EXPECT_EQ(json::write(record), R"({"zeta":1,"alpha":null,"payload":{"x":2,"y":1}})");
}

// Whole texts are compared, so key order and the absence of white space count as part of the
// format.
TEST(JsonWrite, PayloadAndRecordTextsAreExact) {
    EXPECT_EQ(json::write(json::Value{{"reason", "app_restarted"}}), R"({"reason":"app_restarted"})");

    // Designated initialisers have to follow the order in which the members are declared.
    HostSample host{.label = "web", .port = 22, .notes = std::nullopt, .tags = {}, .auth_method = AuthMethod::Key};
    EXPECT_EQ(json::write(json::encode(host)),
              R"({"label":"web","port":22,"notes":null,"tags":[],"authMethod":"key"})");
    host.notes = "n";
    // Given out of alphabetical order: sorting applies to the keys of a Value, never to the
    // elements of a list.
    host.tags = {"b", "a"};
    EXPECT_EQ(json::write(json::encode(host)),
              R"({"label":"web","port":22,"notes":"n","tags":["b","a"],"authMethod":"key"})");
}

TEST(JsonWrite, StringsAndNumbers) {
    // Holds a finished value instead of a text, so input that parse refuses, such as a lone 0xFF
    // byte, can still reach the writer.
    struct Case {
        const char* name;
        json::Value value;
        const char* expected;
    };
    const Case cases[] = {
        {"non-ASCII kept, quote and control escaped", json::Value("\xC3\xA9\x01\"\\/"), "\"\xC3\xA9\\u0001\\\"\\\\/\""},
        {"invalid UTF-8 replaced", json::Value(std::string("a\xFF")), "\"a\xEF\xBF\xBD\""},
        {"whole float", json::Value(22.0), "22.0"},
        {"negative integer", json::Value(-3), "-3"},
        {"empty containers", json::Value{{"a", json::Value::array()}, {"o", json::Value::object()}}, R"({"a":[],"o":{}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::write(c.value), c.expected);
    }
}

// Cuts and counts by whole characters: a cut inside a two-, three- or four-byte character moves
// back to its start.
TEST(Utf8Text, FirstBytesEndsOnACharacterAndCharactersCountLeadBytes) {
    struct Case {
        std::string_view text;
        // Counted in bytes, while the characters member counts whole characters of the full text.
        std::size_t limit;
        std::string_view prefix;
        std::size_t characters;
    };
    // The euro sign takes three bytes, so a limit of 3 would cut "a" plus the sign after the
    // sign's second byte and the result falls back to "a". The four-byte character behind "a"
    // needs a limit of 5: with 4 it is dropped, with 5 it stays whole.
    const Case cases[] = {
        {"abc", 5, "abc", 3},
        {"abc", 3, "abc", 3},
        {"abcd", 2, "ab", 4},
        {"a\u00e9", 2, "a", 2},
        {"a\u20ac", 3, "a", 2},
        {"a\U0001F512", 4, "a", 2},
        {"a\U0001F512", 5, "a\U0001F512", 2},
        {"", 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json::first_bytes(c.text, c.limit), c.prefix);
        // Counts the uncut text, so "abcd" gives 4 although its prefix is "ab".
        EXPECT_EQ(json::character_count(c.text), c.characters);
    }
}

}  // namespace
