// Host input cleaning and decoding, row conversion and the Host JSON form.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "storage/models/host.h"
#include "json/json.h"

namespace {

using storage::models::AuthMethod;
using storage::models::HostInput;
using storage::models::HostRow;

// This is the base that passes normalize, so a case fails only because of what it changes.
// auth_method keeps its default, which needs no key id; otherwise the bad colour row would report
// the missing key first.
HostInput valid_host_input() {
    HostInput input;
    input.label = "web";
    input.address = "10.0.0.5";
    input.port = 22;
    input.username = "root";
    return input;
}

// Only one failure is reported, so the order of the checks decides which message the user sees.
// The rows that break two rules pin it down: label before colour, username before port, and key
// before colour.
TEST(HostInputTest, NormalizeReportsTheFirstFailureInFieldOrder) {
    struct Case {
        const char* what;
        HostInput input;
        const char* message;
    };
    // Each call starts from a fresh valid input, so no change leaks into another row. The auto
    // parameter is needed because every lambda in the table has its own type.
    auto with = [](auto change) {
        HostInput input = valid_host_input();
        change(input);
        return input;
    };
    const Case cases[] = {
        {"blank label and bad colour", with([](HostInput& h) {
             h.label = " \t";
             h.color = "red";
         }),
         "Host label is required."},
        {"blank address", with([](HostInput& h) { h.address = "\u00a0"; }), "Host address is required."},
        {"empty username", with([](HostInput& h) { h.username = ""; }), "Username is required."},
        {"blank username before port 0", with([](HostInput& h) {
             h.username = " ";
             h.port = 0;
         }),
         "Username is required."},
        {"port 0", with([](HostInput& h) { h.port = 0; }), "Port must be between 1 and 65535."},
        {"key method with a blank key id", with([](HostInput& h) {
             h.auth_method = AuthMethod::Key;
             // A key id of blanks counts as missing, so it cannot satisfy the key method.
             h.key_id = "  ";
         }),
         "Select a private key for key authentication."},
        {"key method without key id and a bad colour", with([](HostInput& h) {
             h.auth_method = AuthMethod::Key;
             h.color = "#12345";
         }),
         "Select a private key for key authentication."},
        {"bad colour", with([](HostInput& h) { h.color = "#GGGGGG"; }), "Color must be a six-digit hexadecimal value."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto clean = c.input.normalize();
        ASSERT_FALSE(clean.has_value());
        EXPECT_EQ(clean.error(), AppError::validation(c.message));
    }
}

TEST(HostInputTest, NormalizeCleansEveryField) {
    // Port 65535 is the highest accepted value. The key id is valid in itself, but the method is
    // password, so it must not survive.
    const HostInput input{.label = "  web  ",
                          .address = " 10.0.0.5\n",
                          .port = 65535,
                          .username = "\troot ",
                          .group_id = "  ",
                          .tags = {" Prod ", "db", "", "prod", "API"},
                          .notes = "  two  words ",
                          .auth_method = AuthMethod::Password,
                          .key_id = "k1",
                          .color = " #a1b2c3 ",
                          .proxy_jump_host_id = " host_1 "};
    // The blank group becomes absent, the notes keep their two inner blanks, and the tags go
    // through the shared tag rule. The key id is absent because of the method, not because of its
    // text.
    const HostInput expected{.label = "web",
                             .address = "10.0.0.5",
                             .port = 65535,
                             .username = "root",
                             .group_id = std::nullopt,
                             .tags = {"API", "db", "Prod"},
                             .notes = "two  words",
                             .auth_method = AuthMethod::Password,
                             .key_id = std::nullopt,
                             .color = "#A1B2C3",
                             .proxy_jump_host_id = "host_1"};
    EXPECT_EQ(input.normalize().value(), expected);

    // The same key id is kept and trimmed for the key method and dropped for the agent method. An
    // unused key reference therefore does not stay with the host.
    for (AuthMethod method : {AuthMethod::Agent, AuthMethod::Key}) {
        HostInput keyed = valid_host_input();
        keyed.auth_method = method;
        keyed.key_id = " k1 ";
        EXPECT_EQ(keyed.normalize().value().key_id,
                  method == AuthMethod::Key ? std::optional<std::string>("k1") : std::nullopt);
    }
}

// Decoding checks types and normalize checks meaning. Port 0 fits a u16 and decodes, and normalize
// refuses it later; 65536 does not fit and fails here. A missing tags key is fine, but an explicit
// null is an error.
TEST(HostInputTest, DecodingIsStrictAboutTypesAndLenientAboutMissingOptionals) {
    // This is the inside of an object without its braces and without a port. Each case adds the
    // port under test and closes the object.
    const std::string base = R"("label":"web","address":"a","username":"u","authMethod":"password")";
    struct Case {
        std::string json;
        const char* error; // nullptr: decodes
    };
    const Case cases[] = {
        {"{" + base + R"(,"port":22})", nullptr},
        {"{" + base + R"(,"port":0})", nullptr},
        {"{" + base + R"(,"port":65535,"id":"x","sortOrder":4})", nullptr},
        {"{" + base + R"(,"port":65536})", "invalid value: integer `65536`, expected u16"},
        {"{" + base + R"(,"port":22.5})", "invalid type: floating point `22.5`, expected u16"},
        {"{" + base + R"(,"port":22,"tags":null})", "invalid type: null, expected a sequence"},
        {"{" + base + R"(,"port":22,"tags":[1]})", "invalid type: integer `1`, expected a string"},
        {"{" + base + R"(,"port":22,"notes":3})", "invalid type: integer `3`, expected a string"},
        {R"({"label":"web","address":"a","username":"u","authMethod":"Key","port":22})",
         "unknown variant `Key`, expected one of `password`, `key`, `agent`"},
        {R"({"address":"a","username":"u","authMethod":"key","port":22})", "missing field `label`"},
        {R"({"label":null,"address":"a","username":"u","authMethod":"key","port":22})",
         "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto input = json::decode<HostInput>(json::parse(c.json).value());
        if (!c.error) {
            // The text after << is evaluated only when the check fails, so error() is not called
            // on a good result.
            EXPECT_TRUE(input.has_value()) << input.error().message;
            continue;
        }
        ASSERT_FALSE(input.has_value());
        EXPECT_EQ(input.error().message, c.error);
    }

    // The required keys alone are enough. Missing tags give an empty list, while the other keys
    // left out give absent values.
    auto minimal = json::decode<HostInput>(json::parse("{" + base + R"(,"port":22})").value()).value();
    EXPECT_TRUE(minimal.tags.empty());
    EXPECT_EQ(minimal.group_id, std::nullopt);
    EXPECT_EQ(minimal.proxy_jump_host_id, std::nullopt);
}

// A row holds what the table holds: tags as JSON text, the method as its name, and a port in a
// type wider than u16. That is why the cases below can set values that a Host cannot represent.
// The numbers 3, 10, 11 and 12 differ so that exchanged columns would show in the JSON.
HostRow valid_row() {
    HostRow row;
    row.id = "host_1";
    row.label = "web";
    row.address = "10.0.0.5";
    row.port = 22;
    row.username = "root";
    row.tags = R"(["a"])";
    row.auth_method = "agent";
    row.sort_order = 3;
    row.created_at = 10;
    row.updated_at = 11;
    row.last_used_at = 12;
    return row;
}

TEST(HostRowTest, ARowThatTheRecordCannotHoldIsTheDatabaseError) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; a capturing
        // lambda would not convert to it.
        void (*change)(HostRow&);
    };
    const Case cases[] = {
        {"port 70000", [](HostRow& r) { r.port = 70000; }},
        {"negative port", [](HostRow& r) { r.port = -1; }},
        {"tags not JSON", [](HostRow& r) { r.tags = "prod"; }},
        {"tags holding a number", [](HostRow& r) { r.tags = "[1]"; }},
        {"tags an object", [](HostRow& r) { r.tags = "{}"; }},
        {"tags with trailing text", [](HostRow& r) { r.tags = "[] []"; }},
        {"auth method in capitals", [](HostRow& r) { r.auth_method = "Key"; }},
        {"unknown auth method", [](HostRow& r) { r.auth_method = "certificate"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostRow row = valid_row();
        c.change(row);
        // A bad stored value gives the general database error, whichever column is at fault. The
        // validation messages belong to normalize, which checks what a user enters.
        auto host = storage::models::host_from_row(row);
        ASSERT_FALSE(host.has_value());
        EXPECT_EQ(host.error(), AppError::database());
    }

    // Reading is more lenient than saving. Port 0 is within u16 and is returned as stored, though
    // normalize would refuse it, and blanks around the tags array do no harm.
    HostRow edges = valid_row();
    edges.port = 0;
    edges.tags = " [] ";
    auto host = storage::models::host_from_row(edges).value();
    EXPECT_EQ(host.port, 0);
    EXPECT_TRUE(host.tags.empty());
    EXPECT_EQ(host.auth_method, AuthMethod::Agent);
}

// The row mixes present and absent optional columns. An absent one is still written as null, so
// each key is there for the reader.
TEST(HostJsonTest, EveryKeyIsWrittenInOrder) {
    HostRow row = valid_row();
    row.group_id = "group_1";
    row.key_id = std::nullopt;
    row.color = "#A1B2C3";
    auto host = storage::models::host_from_row(row).value();
    EXPECT_EQ(json::write(json::encode(host)),
              R"({"id":"host_1","label":"web","address":"10.0.0.5","port":22,"username":"root",)"
              R"("groupId":"group_1","tags":["a"],"notes":null,"authMethod":"agent","keyId":null,)"
              R"("color":"#A1B2C3","proxyJumpHostId":null,"sortOrder":3,"createdAt":10,"updatedAt":11,)"
              R"("lastUsedAt":12})");
}

// The codec's output is the reference, so a change to the key order or the escaping in one writer
// must be made in the other as well.
TEST(HostJsonTest, TheDirectWriterGivesTheCodecsTextByteForByte) {
    using storage::models::Host;
    Host bare;
    bare.id = "h";
    bare.label = "l";
    bare.address = "a";
    bare.username = "u";
    // This host collects the hard texts: quotes, a backslash, control characters, multi-byte
    // letters and a byte that is not UTF-8. INT64_MIN has no positive counterpart, so a writer
    // that negates a number before printing its digits would overflow on it.
    Host full{.id = "host_9f",
              .label = "db \"primary\" \\ 東京 \x01\t\n",
              .address = "2001:db8::1",
              .port = 65535,
              .username = "r\xffoot", // not UTF-8: both writers put U+FFFD in its place
              .group_id = "group_1",
              .tags = {"API", "db", "Prod \u00e9"},
              .notes = "line one\r\nline two\f\b",
              .auth_method = AuthMethod::Key,
              .key_id = "key_1",
              .color = "#A1B2C3",
              .proxy_jump_host_id = "host_1",
              .sort_order = -3,
              .created_at = INT64_MIN,
              .updated_at = INT64_MAX,
              .last_used_at = 0};
    Host agent = bare;
    agent.auth_method = AuthMethod::Agent;
    // A list holding one empty tag must come out as [""], which is different from the empty list
    // in bare.
    agent.tags = {""};
    agent.port = 0;
    for (const Host& host : {bare, full, agent}) {
        std::string text;
        storage::models::append_json(text, host);
        EXPECT_EQ(text, json::write(json::encode(host)));
    }
    // Lists of no, one and three hosts test the brackets on their own, an item without a comma,
    // and the commas between items.
    const std::vector<std::vector<Host>> lists{{}, {bare}, {full, bare, agent}};
    for (const auto& hosts : lists) {
        // The text already in the string must still be there afterwards, which shows that the
        // writer appends and does not replace.
        std::string text = "prefix:";
        storage::models::append_json(text, hosts);
        EXPECT_EQ(text, "prefix:" + json::write(json::encode(hosts)));
    }
}

// The list writes each row in place: the text host_from_row and append_json give, and the same
// refusal with nothing written. Stored tags in the column writer's own form are copied; any other
// form goes through the JSON reader.
TEST(HostJsonTest, ARowIsWrittenInPlaceAsItsHostWouldBe) {
    struct Case {
        const char* what;
        void (*change)(HostRow&);
    };
    // No row says whether it should be accepted; host_from_row decides that below. The tags
    // [",]","[a,b]"] have brackets and commas inside the strings, so code that copies the column
    // must follow the quotes and not just look for those characters.
    const Case cases[] = {
        {"as stored by the program", [](HostRow&) {}},
        {"no tags", [](HostRow& r) { r.tags = "[]"; }},
        {"an empty tag", [](HostRow& r) { r.tags = R"([""])"; }},
        {"tags with brackets and commas", [](HostRow& r) { r.tags = R"([",]","[a,b]"])"; }},
        {"tags in UTF-8", [](HostRow& r) { r.tags = R"(["東京","café"])"; }},
        {"tags with spaces", [](HostRow& r) { r.tags = R"( [ "a" , "b" ] )"; }},
        {"tags with escapes", [](HostRow& r) { r.tags = R"(["a\"b","\u00e9","\/"])"; }},
        {"tags with a raw tab", [](HostRow& r) { r.tags = "[\"a\tb\"]"; }},
        {"tags not UTF-8", [](HostRow& r) { r.tags = "[\"\xff\"]"; }},
        {"tags missing a comma", [](HostRow& r) { r.tags = R"(["a""b"])"; }},
        {"tags with a trailing comma", [](HostRow& r) { r.tags = R"(["a",])"; }},
        {"tags unterminated", [](HostRow& r) { r.tags = R"(["a])"; }},
        {"tags holding a number", [](HostRow& r) { r.tags = "[1]"; }},
        {"tags an object", [](HostRow& r) { r.tags = "{}"; }},
        {"port 70000", [](HostRow& r) { r.port = 70000; }},
        {"port 0", [](HostRow& r) { r.port = 0; }},
        {"unknown auth method", [](HostRow& r) { r.auth_method = "certificate"; }},
        {"every optional text set, texts to escape",
         [](HostRow& r) {
             r.label = "db \"primary\" \\ 東京 \x01";
             r.username = "r\xffoot";
             r.group_id = "group_1";
             r.notes = "line one\r\nline two";
             // The method and the key id are set together so that keyId is written as text, where
             // the other rows write null.
             r.auth_method = "key";
             r.key_id = "key_1";
             r.color = "#A1B2C3";
             r.proxy_jump_host_id = "host_2";
             // valid_row sets this to 12, so it is cleared here to have lastUsedAt written as
             // null.
             r.last_used_at = std::nullopt;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostRow row = valid_row();
        c.change(row);
        // The view is filled from the same row that host_from_row reads, so a difference in the
        // output can only come from the conversion or the writers.
        const storage::models::HostRowView view{
            .id = row.id,
            .label = row.label,
            .address = row.address,
            .port = row.port,
            .username = row.username,
            .group_id = row.group_id,
            .tags = row.tags,
            .notes = row.notes,
            .auth_method = row.auth_method,
            .key_id = row.key_id,
            .color = row.color,
            .proxy_jump_host_id = row.proxy_jump_host_id,
            .sort_order = row.sort_order,
            .created_at = row.created_at,
            .updated_at = row.updated_at,
            .last_used_at = row.last_used_at,
        };
        // The prefix makes a partial write visible. The method comes after the label and the
        // address in the output, so when it is refused, nothing written before it may remain in
        // the string.
        std::string text = "prefix:";
        auto written = storage::models::append_row_json(text, view);
        auto host = storage::models::host_from_row(row);
        // host_from_row is the judge: where it refuses a row, the direct writer must refuse it
        // with the same error, and where it accepts one, both texts must match.
        if (!host) {
            ASSERT_FALSE(written.has_value());
            EXPECT_EQ(written.error(), host.error());
            EXPECT_EQ(text, "prefix:");
            continue;
        }
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(text, "prefix:" + json::write(json::encode(*host)));
    }
}

} // namespace
