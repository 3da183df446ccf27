// The organization commands dispatched in-process through the command table, on a fresh migrated
// database: the policy record and the shared snippets.
#include <gtest/gtest.h>

#include <regex>

#include "command_harness.h"

namespace {

using test_support::bridge_text;
using test_support::error_record;

// Checks how organization settings and shared snippets are stored and answered, by sending
// commands and comparing the JSON. An update replaces the whole record: a field left out goes back
// to its default instead of keeping its old value. Names, commands and other single texts are
// trimmed, while the entries of lists stay exactly as given. After a refused call the tests read
// the record or list again to show that it has not changed.
class EnterpriseCommandsTest : public test_support::CommandHarness {
protected:
    std::string org() { return json::write(ok("enterprise_org_get", "{}")); }
};

// The answer's text with its updatedAt replaced by a fixed marker.
std::string without_time(json::Record record) {
    // The record is a copy, so the caller's own keeps its real time for later comparisons.
    record["updatedAt"] = "T";
    return json::write(record);
}

TEST_F(EnterpriseCommandsTest, OrgRecordIsReplacedWholeAndRefusedWhenBlank) {
    const auto fresh = ok("enterprise_org_get", "{}");
    EXPECT_EQ(without_time(fresh),
              R"({"id":"default","orgName":"","orgSlug":"","allowedProviders":[],"blockedTools":[],)"
              R"("requireLocalOnlyProd":false,"auditExportPath":null,"sharedReportsPath":null,)"
              R"("trustedToolkitPublicKey":null,"updatedAt":"T"})");
    // The row comes from the migration, so its time should be about now. The limit of 60 also pins
    // the unit to seconds, as a value in milliseconds would be far off.
    const auto migrated_at = fresh["updatedAt"].get<std::int64_t>();
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(std::abs(now - migrated_at), 60);

    // One input covers several rules: blank paths become null but a blank slug stays an empty
    // text, tabs and newlines are trimmed like spaces, repeated and empty list entries are kept,
    // and the unknown key is ignored.
    const auto updated =
        ok("enterprise_org_update", R"({"input":{"orgName":"  Acme Ops ","orgSlug":"   ",)"
                                    R"("allowedProviders":[" openai","openai",""],"blockedTools":["mcp","*","mcp"],)"
                                    R"("requireLocalOnlyProd":true,"auditExportPath":"   ",)"
                                    R"("sharedReportsPath":" /srv/reports ","trustedToolkitPublicKey":"\tRWQkey\n",)"
                                    R"("unknown":1}})");
    EXPECT_EQ(without_time(updated),
              R"({"id":"default","orgName":"Acme Ops","orgSlug":"","allowedProviders":[" openai","openai",""],)"
              R"("blockedTools":["mcp","*","mcp"],"requireLocalOnlyProd":true,"auditExportPath":null,)"
              R"("sharedReportsPath":"/srv/reports","trustedToolkitPublicKey":"RWQkey","updatedAt":"T"})");
    // Times are whole seconds, so an update within the same second may carry an equal value.
    EXPECT_GE(updated["updatedAt"].get<std::int64_t>(), migrated_at);
    EXPECT_EQ(org(), json::write(updated));

    // The last text is a JSON escape for a no-break space followed by a tab, so trimming has to
    // know Unicode blanks and not just ASCII ones.
    for (const char* blank : {"", "   ", R"(\u00a0\t)"}) {
        SCOPED_TRACE(blank);
        EXPECT_EQ(rejected("enterprise_org_update",
                           R"({"input":{"orgName":")" + std::string(blank) + R"(","orgSlug":"acme"}})"),
                  error_record("VALIDATION", "Organization name is required."));
        EXPECT_EQ(org(), json::write(updated));
    }

    // Every key left out writes its default; nothing of the stored record survives.
    const auto cleared = ok("enterprise_org_update", R"({"input":{"orgName":"Acme","orgSlug":"acme"}})");
    // The lists, paths, key and flag set by the earlier update are all gone, because this input
    // named only the two required fields.
    EXPECT_EQ(without_time(cleared),
              R"({"id":"default","orgName":"Acme","orgSlug":"acme","allowedProviders":[],"blockedTools":[],)"
              R"("requireLocalOnlyProd":false,"auditExportPath":null,"sharedReportsPath":null,)"
              R"("trustedToolkitPublicKey":null,"updatedAt":"T"})");

    // A missing field is refused while the arguments are read, so the answer is a plain JSON
    // string and not a VALIDATION record. The slug may be blank, but it has to be given.
    EXPECT_EQ(
        rejected("enterprise_org_update", R"({"input":{"orgName":"Acme"}})"),
        json::write(json::Record("invalid args `input` for command `enterprise_org_update`: missing field `orgSlug`")));
    // A list may be left out but may not be null. Only the start of the text is compared, up to
    // the reader's own detail.
    EXPECT_TRUE(rejected("enterprise_org_update", R"({"input":{"orgName":"Acme","orgSlug":"","blockedTools":null}})")
                    .starts_with(R"("invalid args `input` for command `enterprise_org_update`: )"));
}

TEST_F(EnterpriseCommandsTest, StoredListsThatAreNotListsOfTextsReadAsEmpty) {
    // Each value is valid JSON of the wrong shape. In [1,"openai"] the one number empties the
    // whole list; the text beside it is not kept.
    for (const char* stored : {R"({"a":["openai"]})", R"([1,"openai"])", R"("openai")", "null"}) {
        SCOPED_TRACE(stored);
        m_db.execute(std::string("UPDATE enterprise_org SET allowed_providers_json = '") + stored +
                     "', blocked_tools_json = '" + stored + "'");
        const auto record = ok("enterprise_org_get", "{}");
        EXPECT_EQ(json::write(record["allowedProviders"]), "[]");
        EXPECT_EQ(json::write(record["blockedTools"]), "[]");
    }
}

// The update does not create the row either: it only changes an existing one and otherwise answers
// as the get does.
TEST_F(EnterpriseCommandsTest, AMissingOrgRowIsNotFound) {
    m_db.execute("DELETE FROM enterprise_org");
    const std::string not_found = error_record("NOT_FOUND", "Organization settings was not found.");
    EXPECT_EQ(rejected("enterprise_org_get", "{}"), not_found);
    EXPECT_EQ(rejected("enterprise_org_update", R"({"input":{"orgName":"Acme","orgSlug":""}})"), not_found);
}

TEST_F(EnterpriseCommandsTest, SharedSnippetsAreStoredTrimmedAndListedByName) {
    EXPECT_EQ(json::write(ok("enterprise_shared_snippets_list", "{}")), "[]");
    // Name and command lose their outer blanks and a blank description becomes null, while the
    // tags stay as sent. The id in the input is ignored and a new one is made.
    const auto created = ok("enterprise_shared_snippets_create",
                            R"({"input":{"name":"  b  ","command":"\n uptime \t","description":"   ",)"
                            R"("tags":[" x","x","","x"],"id":"ignored"}})");
    const std::string id = created["id"].get<std::string>();
    // The pattern is a random (version 4) UUID after the prefix: the third group starts with 4 and
    // the fourth with 8, 9, a or b.
    EXPECT_TRUE(
        std::regex_match(id, std::regex("^esh-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
        << id;
    const std::string time = std::to_string(created["updatedAt"].get<std::int64_t>());
    EXPECT_EQ(json::write(created), R"({"id":")" + id +
                                        R"(","name":"b","command":"uptime","description":null,)"
                                        R"("tags":[" x","x","","x"],"updatedAt":)" +
                                        time + "}");

    // The input can also be an array in field order: name, command, description, tags.
    const auto first_a = ok("enterprise_shared_snippets_create", R"({"input":["A","ls"," tidy ",[]]})");
    EXPECT_EQ(first_a["description"], "tidy");
    // Names need not be unique; a second "A" gets its own row and id.
    const auto second_a = ok("enterprise_shared_snippets_create", R"({"input":{"name":"A","command":"pwd"}})");
    EXPECT_NE(first_a["id"], second_a["id"]);
    ok("enterprise_shared_snippets_create", R"({"input":{"name":"c","command":"df"}})");

    std::vector<std::string> names;
    for (const auto& snippet : ok("enterprise_shared_snippets_list", "{}"))
        names.push_back(snippet["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "A", "b", "c"}));
    // Index 2 is "b", which was created first, so the list is sorted by name and gives the same
    // record as the create answer.
    EXPECT_EQ(ok("enterprise_shared_snippets_list", "{}")[2], created);
}

TEST_F(EnterpriseCommandsTest, SharedSnippetInputIsCheckedNameFirst) {
    const auto stored = ok("enterprise_shared_snippets_create",
                           R"({"input":{"name":"n","command":"c","description":"d","tags":["t"]}})");
    const std::string id = stored["id"].get<std::string>();
    // With both fields blank the answer speaks of the name, which fixes the order of the two
    // checks.
    const struct {
        const char* what;
        const char* input;
        const char* message;
    } cases[] = {
        {"blank name", R"({"name":"  ","command":"ls"})", "Shared snippet name is required."},
        {"blank command", R"({"name":"n","command":" \n "})", "Shared snippet command is required."},
        {"both blank", R"({"name":"","command":""})", "Shared snippet name is required."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = error_record("VALIDATION", c.message);
        EXPECT_EQ(rejected("enterprise_shared_snippets_create", std::string(R"({"input":)") + c.input + "}"), expected);
        // The unknown id gets the same validation error as the stored one, so the input is checked
        // before the row is looked up.
        for (const std::string& target : {id, std::string("esh-missing")})
            EXPECT_EQ(
                rejected("enterprise_shared_snippets_update", R"({"id":")" + target + R"(","input":)" + c.input + "}"),
                expected);
    }
    // The same single snippet with its old content shows that no refused create added a row and no
    // refused update changed one.
    EXPECT_EQ(ok("enterprise_shared_snippets_list", "{}").size(), 1u);
    EXPECT_EQ(ok("enterprise_shared_snippets_list", "{}")[0], stored);
}

TEST_F(EnterpriseCommandsTest, SharedSnippetUpdateReplacesEveryColumnAndDeleteIsOnce) {
    // Every column is filled at first, so that one kept by mistake would show after the update.
    const std::string id = ok("enterprise_shared_snippets_create",
                              R"({"input":{"name":"n","command":"c","description":"d","tags":["t"]}})")["id"]
                               .get<std::string>();
    const std::string not_found = error_record("NOT_FOUND", "Shared snippet was not found.");

    // Description and tags are left out, so they are reset to null and an empty list, not carried
    // over.
    const auto updated = ok("enterprise_shared_snippets_update",
                            R"({"id":")" + id + R"(","input":{"name":" renamed ","command":" top "}})");
    EXPECT_EQ(updated["id"], id);
    EXPECT_EQ(updated["name"], "renamed");
    EXPECT_EQ(updated["command"], "top");
    EXPECT_TRUE(updated["description"].is_null());
    EXPECT_EQ(json::write(updated["tags"]), "[]");
    EXPECT_EQ(ok("enterprise_shared_snippets_list", "{}")[0], updated);

    // Ids are matched exactly: the stored id with a space in front is as unknown as a made-up one,
    // although names and commands are trimmed.
    for (const std::string& other : {" " + id, std::string("esh-missing")}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(rejected("enterprise_shared_snippets_update",
                           R"({"id":")" + other + R"(","input":{"name":"n","command":"c"}})"),
                  not_found);
        EXPECT_EQ(rejected("enterprise_shared_snippets_delete", R"({"id":")" + other + R"("})"), not_found);
    }

    // A successful delete answers null, and repeating it answers NOT_FOUND, so a caller can tell
    // the two apart.
    EXPECT_EQ(json::write(ok("enterprise_shared_snippets_delete", R"({"id":")" + id + R"("})")), "null");
    EXPECT_EQ(json::write(ok("enterprise_shared_snippets_list", "{}")), "[]");
    EXPECT_EQ(rejected("enterprise_shared_snippets_delete", R"({"id":")" + id + R"("})"), not_found);
}

} // namespace
