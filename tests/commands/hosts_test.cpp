// The host and group commands dispatched in-process through the command table, on a fresh
// migrated database: answers, validation and bridge texts, references, orders and broken rows.
#include <gtest/gtest.h>

#include <regex>

#include "command_harness.h"
#include "runtime/runtime.h"

namespace {

using test_support::bridge_text;
using test_support::error_record;

// The same fixed text stands for different broken rows, so neither column names nor SQL details
// reach the caller.
const std::string database_failure =
    R"({"code":"DATABASE","message":"The local database operation failed. Please try again."})";

class HostCommandsTest : public test_support::CommandHarness {
protected:
    // Dispatches the command and waits for its answer.
    // The answer of a call that must succeed.
    // The rejection of a call that must fail, as JSON text.
    std::string create_host(std::string_view label, std::string_view extra = "") {
        // The extra text is pasted in as raw JSON after the last field, so it must start with a
        // comma, as in ,"notes":"n". Neither it nor the label is escaped, so a quote in the label
        // would break the request.
        const auto host =
            ok("hosts_create", R"({"input":{"label":")" + std::string(label) +
                                   R"(","address":"10.0.0.5","port":22,"username":"root","authMethod":"agent")" +
                                   std::string(extra) + "}}");
        return host["id"].get<std::string>();
    }

    // Returns one text field of each record in the order the command lists them, which makes it a
    // short way to check ordering.
    std::vector<std::string> listed(std::string_view command, std::string_view field) {
        std::vector<std::string> out;
        for (const auto& record : ok(std::string(command), "{}"))
            out.push_back(record[std::string(field)].get<std::string>());
        return out;
    }
};

TEST_F(HostCommandsTest, CreateAnswersTheCleanedHostWithEveryKey) {
    EXPECT_EQ(json::write(ok("hosts_list", "{}")), "[]");
    // The input needs cleaning in several places. Tags are trimmed, the blank one is dropped,
    // "prod" is a repeat of "Prod" and the first spelling stays. Sorting ignores case: API, db,
    // Prod, where byte order would put Prod before db.
    const auto web = ok("hosts_create", R"({"input":{"label":"  web  ","address":"10.0.0.5","port":22,)"
                                        R"("username":"root","authMethod":"password","keyId":"k1",)"
                                        R"("tags":[" Prod ","db","","prod","API"],"color":" #a1b2c3 "}})");
    const std::string id = web["id"].get<std::string>();
    // The id is generated, so only its shape is checked; its value is then put into the expected
    // text.
    EXPECT_TRUE(std::regex_match(id, std::regex("^host_[0-9a-f]+$"))) << id;
    // One time value is used for both createdAt and updatedAt below, so the two must be equal on a
    // new host.
    const std::string time = std::to_string(web["createdAt"].get<std::int64_t>());
    // The key "k1" does not exist, yet nothing is reported: with password login the key id is
    // cleared to null before any lookup. The colour is trimmed and uppercased, and unset fields
    // appear as null rather than being left out.
    EXPECT_EQ(json::write(web),
              R"({"id":")" + id +
                  R"(","label":"web","address":"10.0.0.5","port":22,"username":"root",)"
                  R"("groupId":null,"tags":["API","db","Prod"],"notes":null,"authMethod":"password","keyId":null,)"
                  R"("color":"#A1B2C3","proxyJumpHostId":null,"sortOrder":0,"createdAt":)" +
                  time + R"(,"updatedAt":)" + time + R"(,"lastUsedAt":null})");
    EXPECT_EQ(json::write(ok("hosts_get", R"({"id":")" + id + R"("})")), json::write(web));

    // The login method is also accepted as an object with one key and a null value, and it is
    // answered in the plain text form.
    const auto next = ok("hosts_create", R"({"input":{"label":"db","address":"a","port":22,"username":"u",)"
                                         R"("authMethod":{"agent":null}}})");
    // A new host goes to the end: the first got 0, this one gets 1.
    EXPECT_EQ(next["sortOrder"], 1);
    EXPECT_EQ(next["authMethod"], "agent");
}

TEST_F(HostCommandsTest, InvalidInputIsRefusedBeforeAnythingIsStored) {
    // Port and login method are left out on purpose here, because each case adds its own.
    const std::string fields = R"("label":"web","address":"10.0.0.5","username":"root")";
    // Input that does not fit the argument types is answered with a bridge text, while input that
    // fits but breaks a rule gets a VALIDATION record. The cases below cover both sides.
    auto invalid_args = [](std::string_view reason) {
        return bridge_text("invalid args `input` for command `hosts_create`: " + std::string(reason));
    };
    struct Case {
        std::string args;
        std::string rejection;
    };
    // The first case has a blank label and a bad colour, and the label is reported first. The
    // ports show the border between the two kinds of answer: 0 fits a u16 and fails the range
    // rule, while 65536 does not fit and fails as an argument.
    const Case cases[] = {
        {R"({"input":{"label":"  ","address":"a","username":"u","port":22,"authMethod":"password","color":"red"}})",
         error_record("VALIDATION", "Host label is required.")},
        {R"({"input":{)" + fields + R"(,"port":22,"authMethod":"key","keyId":"  "}})",
         error_record("VALIDATION", "Select a private key for key authentication.")},
        {R"({"input":{)" + fields + R"(,"port":0,"authMethod":"password"}})",
         error_record("VALIDATION", "Port must be between 1 and 65535.")},
        {R"({"input":{)" + fields + R"(,"port":22,"authMethod":"password","color":"#12345G"}})",
         error_record("VALIDATION", "Color must be a six-digit hexadecimal value.")},
        {R"({"input":{)" + fields + R"(,"port":65536,"authMethod":"password"}})",
         invalid_args("invalid value: integer `65536`, expected u16")},
        {R"({"input":{)" + fields + R"(,"port":22.5,"authMethod":"password"}})",
         invalid_args("invalid type: floating point `22.5`, expected u16")},
        {R"({"input":{)" + fields + R"(,"port":22,"authMethod":"password","tags":null}})",
         invalid_args("invalid type: null, expected a sequence")},
        {R"({"input":{)" + fields + R"(,"port":22,"authMethod":"Key"}})",
         invalid_args("unknown variant `Key`, expected one of `password`, `key`, `agent`")},
        {R"({"host":{}})", invalid_args("command hosts_create missing required key input")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(rejected("hosts_create", c.args), c.rejection);
    }
    // The database is still empty after the whole table of cases, so no refusal came after a row
    // had been written.
    EXPECT_EQ(json::write(ok("hosts_list", "{}")), "[]");
}

TEST_F(HostCommandsTest, ReferencesAreVerifiedAndClearedWithTheJumpHost) {
    // With key login the id is looked up, unlike in the password case where the same "k1" was
    // cleared.
    EXPECT_EQ(rejected("hosts_create", R"({"input":{"label":"web","address":"a","port":22,"username":"u",)"
                                       R"("authMethod":"key","keyId":"k1"}})"),
              error_record("NOT_FOUND", "Key was not found."));
    EXPECT_EQ(rejected("hosts_create", R"({"input":{"label":"web","address":"a","port":22,"username":"u",)"
                                       R"("authMethod":"agent","proxyJumpHostId":"host_missing"}})"),
              error_record("NOT_FOUND", "ProxyJump host was not found."));
    // A reference that does not resolve must leave no half-made host behind.
    EXPECT_EQ(json::write(ok("hosts_list", "{}")), "[]");

    const std::string jump = create_host("jump");
    // The extra text ends with the quote that closes the id; create_host adds the closing braces.
    const std::string web = create_host("web", R"(,"proxyJumpHostId":")" + jump + "\"");
    // This can only happen on an update, since a new host has no id yet that it could name.
    EXPECT_EQ(rejected("hosts_update", R"({"id":")" + jump +
                                           R"(","input":{"label":"jump","address":"a","port":22,)"
                                           R"("username":"u","authMethod":"agent","proxyJumpHostId":")" +
                                           jump + R"("}})"),
              error_record("VALIDATION", "A host cannot use itself as a ProxyJump host."));

    // Another host still refers to this one, and the delete goes through all the same instead of
    // being blocked.
    EXPECT_EQ(json::write(ok("hosts_delete", R"({"id":")" + jump + R"("})")), "null");
    // Deleting the same host again is an error, so a caller can tell a real delete from an empty
    // one.
    EXPECT_EQ(rejected("hosts_delete", R"({"id":")" + jump + R"("})"),
              error_record("NOT_FOUND", "Host was not found."));
    // The dependent host stays and loses only its reference.
    EXPECT_EQ(ok("hosts_get", R"({"id":")" + web + R"("})")["proxyJumpHostId"], nullptr);
    EXPECT_EQ(rejected("hosts_get", R"({"id":")" + jump + R"("})"), error_record("NOT_FOUND", "Host was not found."));
}

TEST_F(HostCommandsTest, UpdateAndTouchAnswerTheStoredHost) {
    // Notes and colour are set here so that the update below has something to clear.
    const std::string web = create_host("web", R"(,"notes":"n","color":"#FFFFFF")");
    // An update replaces the whole input and does not merge: notes and colour are missing from it,
    // so both become null.
    const auto updated = ok("hosts_update", R"({"id":")" + web +
                                                R"(","input":{"label":" renamed ","address":"b",)"
                                                R"("port":2222,"username":"u","authMethod":"password"}})");
    EXPECT_EQ(updated["label"], "renamed");
    EXPECT_EQ(updated["port"], 2222);
    EXPECT_EQ(updated["notes"], nullptr);
    EXPECT_EQ(updated["color"], nullptr);
    // Editing a host does not count as using it.
    EXPECT_EQ(updated["lastUsedAt"], nullptr);

    // A touch writes one time into both fields, so they are equal, and it leaves the fields from
    // the update as they were.
    const auto touched = ok("hosts_touch", R"({"id":")" + web + R"("})");
    EXPECT_EQ(touched["lastUsedAt"], touched["updatedAt"]);
    EXPECT_EQ(touched["label"], "renamed");
    EXPECT_EQ(rejected("hosts_touch", R"({"id":"host_missing"})"), error_record("NOT_FOUND", "Host was not found."));
    EXPECT_EQ(rejected("hosts_update", R"({"id":"host_missing","input":{"label":"x","address":"b","port":22,)"
                                       R"("username":"u","authMethod":"password"}})"),
              error_record("NOT_FOUND", "Host was not found."));
}

TEST_F(HostCommandsTest, ReordersAnswerNullAndChangeNothingOnAMissingId) {
    const std::string a = create_host("a");
    const std::string b = create_host("b");
    const std::string group_a = ok("groups_create", R"({"input":{"name":"A"}})")["id"].get<std::string>();
    const std::string group_b = ok("groups_create", R"({"input":{"name":"B"}})")["id"].get<std::string>();
    // A fixed old time makes a change visible: a row whose time is still 3 was not stamped, even
    // if the whole test runs within one clock tick.
    m_db.execute("UPDATE hosts SET updated_at = 3; UPDATE groups SET updated_at = 3");

    // The ids are given as b, a against the order of creation, so an unchanged list would fail the
    // next check.
    EXPECT_EQ(json::write(ok("hosts_reorder", R"({"orderedIds":[")" + b + R"(",")" + a + R"("]})")), "null");
    EXPECT_EQ(listed("hosts_list", "label"), (std::vector<std::string>{"b", "a"}));
    // Reordering hosts does not touch their update time, in contrast to groups further down.
    for (const auto& host : ok("hosts_list", "{}"))
        EXPECT_EQ(host["updatedAt"], 3);

    EXPECT_EQ(json::write(ok("groups_reorder", R"({"orderedIds":[")" + group_b + R"(",")" + group_a + R"("]})")),
              "null");
    // Positions start at 0, so the second group has sort order 1. Both groups carry the same new
    // time, which means that one time is used for the whole reorder.
    const auto groups = ok("groups_list", "{}");
    EXPECT_EQ(groups[0]["name"], "B");
    EXPECT_EQ(groups[1]["sortOrder"], 1);
    EXPECT_EQ(groups[0]["updatedAt"], groups[1]["updatedAt"]);
    EXPECT_NE(groups[0]["updatedAt"], 3);

    struct Case {
        const char* command;
        std::string ids;
        const char* list;
        const char* field;
        std::vector<std::string> order;
        const char* missing;
    };
    // The missing id comes last, after two valid ones in the opposite order. If positions were
    // kept as they were written, the list would read a, b after the failure; it must still read b,
    // a.
    const Case cases[] = {
        {"hosts_reorder",
         "\"" + a + "\",\"" + b + "\",\"missing\"",
         "hosts_list",
         "label",
         {"b", "a"},
         "Host was not found."},
        {"groups_reorder",
         "\"" + group_a + "\",\"" + group_b + "\",\"missing\"",
         "groups_list",
         "name",
         {"B", "A"},
         "Group was not found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(rejected(c.command, R"({"orderedIds":[)" + c.ids + "]}"), error_record("NOT_FOUND", c.missing));
        EXPECT_EQ(listed(c.list, c.field), c.order);
        // An empty list of ids is accepted and changes nothing.
        EXPECT_EQ(json::write(ok(c.command, R"({"orderedIds":[]})")), "null");
        EXPECT_EQ(listed(c.list, c.field), c.order);
    }
}

TEST_F(HostCommandsTest, GroupNamesIgnoreAsciiCaseAndDeletingOneUngroupsItsHosts) {
    EXPECT_EQ(json::write(ok("groups_list", "{}")), "[]");
    // The name is trimmed and the colour uppercased, as for hosts.
    const auto prod = ok("groups_create", R"({"input":{"name":" Prod ","color":"#abcdef"}})");
    const std::string id = prod["id"].get<std::string>();
    const std::string time = std::to_string(prod["createdAt"].get<std::int64_t>());
    EXPECT_EQ(json::write(prod), R"({"id":")" + id + R"(","name":"Prod","color":"#ABCDEF","sortOrder":0,"createdAt":)" +
                                     time + R"(,"updatedAt":)" + time + "}");
    // "prod" clashes with the stored "Prod", so uniqueness ignores case. The answer is a CONFLICT
    // with a general text, not a validation error.
    EXPECT_EQ(rejected("groups_create", R"({"input":{"name":"prod"}})"),
              error_record("CONFLICT", "A record with those details already exists."));
    // JSON turns \t into a real tab, so a name of nothing but white space counts as empty.
    EXPECT_EQ(rejected("groups_create", R"({"input":{"name":"\t"}})"),
              error_record("VALIDATION", "Group name is required."));
    // A group may take its own name in another case; the uniqueness rule must not count the row
    // against itself.
    EXPECT_EQ(ok("groups_update", R"({"id":")" + id + R"(","input":{"name":"PROD"}})")["name"], "PROD");
    ok("groups_create", R"({"input":{"name":"dev"}})");
    // With equal positions the name decides, ignoring case: "dev" comes before "PROD". Byte order
    // and order of creation would both put PROD first.
    m_db.execute("UPDATE groups SET sort_order = 0");
    EXPECT_EQ(listed("groups_list", "name"), (std::vector<std::string>{"dev", "PROD"}));

    const std::string web = create_host("web", R"(,"groupId":")" + id + "\"");
    EXPECT_EQ(ok("hosts_get", R"({"id":")" + web + R"("})")["groupId"], id);
    // Deleting a group keeps its hosts, and the next check finds the host with no group.
    EXPECT_EQ(json::write(ok("groups_delete", R"({"id":")" + id + R"("})")), "null");
    EXPECT_EQ(ok("hosts_get", R"({"id":")" + web + R"("})")["groupId"], nullptr);
    EXPECT_EQ(rejected("groups_delete", R"({"id":")" + id + R"("})"),
              error_record("NOT_FOUND", "Group was not found."));
    EXPECT_EQ(rejected("groups_update", R"({"id":")" + id + R"(","input":{"name":"x"}})"),
              error_record("NOT_FOUND", "Group was not found."));
    // A deleted group's id is refused for a new host just as an id that never existed would be.
    EXPECT_EQ(rejected("hosts_create", R"({"input":{"label":"w","address":"a","port":22,"username":"u",)"
                                       R"("authMethod":"agent","groupId":")" +
                                           id + R"("}})"),
              error_record("NOT_FOUND", "Group was not found."));
}

TEST_F(HostCommandsTest, ABrokenRowFailsGetAndListWithTheDatabaseError) {
    const std::string web = create_host("web");
    // Each statement leaves a value the reader cannot turn into a host: a number among the tags, a
    // port above 65535, and a login method in the wrong case. The last two need the table's CHECK
    // constraints switched off for a moment, or SQLite would refuse the write.
    const char* corruptions[] = {
        "UPDATE hosts SET tags = '[1]'",
        "PRAGMA ignore_check_constraints = ON; UPDATE hosts SET port = 70000; PRAGMA ignore_check_constraints = OFF",
        "PRAGMA ignore_check_constraints = ON; UPDATE hosts SET auth_method = 'Key'; "
        "PRAGMA ignore_check_constraints = OFF",
    };
    for (const char* corruption : corruptions) {
        SCOPED_TRACE(corruption);
        m_db.execute(corruption);
        EXPECT_EQ(rejected("hosts_get", R"({"id":")" + web + R"("})"), database_failure);
        // One unreadable row fails the whole list; it is not skipped, so a caller never takes a
        // partial list for a complete one.
        EXPECT_EQ(rejected("hosts_list", "{}"), database_failure);
        // The repair resets all three columns, whichever was broken, so the next statement is
        // tested alone. The constraints are ignored here too and switched back on at the end.
        m_db.execute("PRAGMA ignore_check_constraints = ON; UPDATE hosts SET tags = '[]', port = 22, "
                     "auth_method = 'agent'; PRAGMA ignore_check_constraints = OFF");
        // Shows that the repair worked and that the failed reads did not harm the row.
        EXPECT_EQ(listed("hosts_list", "label"), (std::vector<std::string>{"web"}));
    }
}

TEST_F(HostCommandsTest, TheListIsTheTextOfEveryHostAsGetAnswersIt) {
    const std::string group = ok("groups_create", R"({"input":{"name":"Racks"}})")["id"].get<std::string>();
    // The note holds a tab, quotes, a backslash and characters outside ASCII, the places where two
    // ways of writing JSON text are most likely to differ.
    const std::string jump = create_host("jump", R"(,"tags":["edge"],"notes":"tab\there, \"quoted\" \\ 東京")");
    // Between them the three hosts have fields both set and null: group, colour, tags, jump host
    // and, after the touch, a last use.
    const std::string web = create_host("Web", R"(,"groupId":")" + group +
                                                   R"(","color":"#00ff00","tags":["b","a"],)"
                                                   R"("proxyJumpHostId":")" +
                                                   jump + R"(")");
    create_host("api", R"(,"groupId":")" + group + R"(")");
    ok("hosts_touch", R"({"id":")" + web + R"("})");

    // The raw text of the reply is kept, because parsing and writing it again would hide
    // differences in escaping or spacing.
    auto reply = call("hosts_list", "{}");
    ASSERT_TRUE(reply.ok) << reply.text();
    std::string expected = "[";
    for (const auto& host : ok("hosts_list", "{}")) {
        // The text starts as "[" with length 1, so a longer one means a host is already there and
        // a comma is due.
        if (expected.size() > 1)
            expected += ",";
        expected += json::write(ok("hosts_get", R"({"id":")" + host["id"].get<std::string>() + R"("})"));
    }
    expected += "]";
    // Byte for byte the list must equal the single answers joined by commas, so a change to how
    // one of them writes a host has to be made in both.
    EXPECT_EQ(reply.text(), expected);
    // The hosts stay in order of creation. Sorting by name would put "api" first.
    EXPECT_EQ(listed("hosts_list", "label"), (std::vector<std::string>{"jump", "Web", "api"}));
}

} // namespace
