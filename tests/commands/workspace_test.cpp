// The saved workspace commands dispatched in-process through the command table, on a fresh migrated
// database: stored snapshots, refusals, partial updates and rows whose snapshot no longer reads.
#include <gtest/gtest.h>

#include <regex>

#include "command_harness.h"

namespace {

using test_support::bridge_text;
using test_support::error_record;

// Gives the list without its brackets, with a comma before every entry but the first: tabs(2)
// holds s0 and s1, and tabs(0) is empty.
std::string tabs(int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += std::string(i ? "," : "") + R"({"sessionId":"s)" + std::to_string(i) +
               R"(","hostId":"","hostLabel":"local","cols":80,"rows":24})";
    return out;
}

// A version-1 snapshot with only the required keys; `extra` is spliced in after them.
std::string snapshot(std::string_view tabs_text = "", std::string_view extra = "") {
    // The extra text follows a closed list directly, so it has to start with its own comma. The
    // keys missing here are optional, and the create test shows what each one becomes.
    return R"({"version":1,"tabs":[)" + std::string(tabs_text) +
           R"(],"aiPanelOpen":true,"aiConversationIds":["c1"],"pinnedSnippetIds":[],"memoryEntryIds":[],)"
           R"("mcpEnabledServerIds":[])" +
           std::string(extra) + "}";
}

// Name and extra are spliced in as raw JSON. A caller can thus pass escapes such as \t, and must
// escape quotes itself. The extra keys land inside input, after the snapshot.
std::string create_args(std::string_view name, std::string_view snapshot_text, std::string_view extra = "") {
    return R"({"input":{"name":")" + std::string(name) + R"(","snapshot":)" + std::string(snapshot_text) +
           std::string(extra) + "}}";
}

// Fixture that makes workspaces with the smallest valid snapshot. It hands back ids, because get,
// update and delete address a workspace by id and not by name.
class WorkspaceCommandsTest : public test_support::CommandHarness {
protected:
    std::string create(std::string_view name, std::string_view extra = "") {
        return ok("workspaces_create", create_args(name, snapshot(), extra))["id"].get<std::string>();
    }

    // Keeps the order of the reply, so a test can check the sorting as well as the contents.
    std::vector<std::string> listed_names() {
        std::vector<std::string> names;
        for (const auto& workspace : ok("workspaces_list", "{}"))
            names.push_back(workspace["name"].get<std::string>());
        return names;
    }
};

TEST_F(WorkspaceCommandsTest, CreateAnswersTheStoredSnapshotWithEveryDefault) {
    EXPECT_EQ(json::write(ok("workspaces_list", "{}")), "[]");
    // The input mixes what is cleaned up with what is dropped. In the raw string \t is a JSON
    // escape, so the name arrives with a real tab and is trimmed to "Ops". The unknown keys pane
    // and theme vanish, the given id is ignored, and zero columns are accepted.
    const auto created =
        ok("workspaces_create",
           create_args(R"( \tOps  )",
                       snapshot(R"({"sessionId":"t1","hostId":"h1","hostLabel":"web","cols":0,"rows":24,"pane":2})",
                                R"(,"theme":"dark")"),
                       R"(,"description":"  night shift ","id":"ignored")"));
    const std::string id = created["id"].get<std::string>();
    // The 4 opening the third group and the 8, 9, a or b opening the fourth are the marks of a
    // random UUID.
    EXPECT_TRUE(
        std::regex_match(id, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
        << id;
    // The time is taken from the reply and used for both stamps below, so the comparison also
    // proves that createdAt and updatedAt start out equal.
    const std::string time = std::to_string(created["createdAt"].get<std::int64_t>());
    EXPECT_EQ(json::write(created),
              R"({"id":")" + id +
                  R"(","name":"Ops","description":"night shift","snapshot":{"version":1,)"
                  R"("tabs":[{"sessionId":"t1","hostId":"h1","hostLabel":"web","cols":0,"rows":24,"kind":null,)"
                  R"("layout":null}],"activeTabId":null,"activeHostId":null,"aiPanelOpen":true,"aiPanelWidth":null,)"
                  R"("aiConversationIds":["c1"],"activeConversationId":null,"pinnedSnippetIds":[],"memoryEntryIds":[],)"
                  R"("mcpEnabledServerIds":[],"sidebarCollapsed":null,"monitoringWidgets":[],"deployProfileIds":[],)"
                  R"("activeDeployProfileId":null},"createdAt":)" +
                  time + R"(,"updatedAt":)" + time + "}");
    // Create, get and list must answer the same record, so the defaults filled in at creation are
    // what a later read gives too.
    EXPECT_EQ(ok("workspaces_get", R"({"id":")" + id + R"("})"), created);
    EXPECT_EQ(ok("workspaces_list", "{}")[0], created);

    // No description is NULL; a blank one is the empty text.
    EXPECT_TRUE(ok("workspaces_create", create_args("a", snapshot()))["description"].is_null());
    EXPECT_EQ(ok("workspaces_create", create_args("b", snapshot(), R"(,"description":"   ")"))["description"], "");
}

TEST_F(WorkspaceCommandsTest, CreateRefusesWhatCannotBeStored) {
    // Gives the name conflict below something to collide with, and is the one name that may be
    // left at the end.
    create("Ops");
    // Arguments that cannot be read are refused with a JSON string instead of an error record,
    // hence the opening quote. Only the beginning is compared; the detail after it is left open.
    const auto bridge = [](std::string_view command) {
        return "\"invalid args `input` for command `" + std::string(command) + "`: ";
    };
    // Two kinds of refusal. Readable input that breaks a rule gets an error record, and with a
    // blank name and a wrong version together the name is reported. Input of the wrong shape gets
    // the bridge text: 1.0 is no integer version, 80.5 no column count, and a null list is refused
    // although a missing one is allowed.
    const struct {
        const char* what;
        std::string args;
        std::string error; // a whole error record, or the start of a bridge text
    } cases[] = {
        {"33 tabs", create_args("new", snapshot(tabs(33))),
         error_record("VALIDATION", "Workspace may include at most 32 tab descriptors.")},
        {"version 2",
         create_args("new", R"({"version":2,"tabs":[],"aiPanelOpen":false,"aiConversationIds":[],)"
                            R"("pinnedSnippetIds":[],"memoryEntryIds":[],"mcpEnabledServerIds":[]})"),
         error_record("VALIDATION", "Unsupported workspace snapshot version.")},
        {"version 2 and a blank name",
         create_args("  ", R"({"version":2,"tabs":[],"aiPanelOpen":false,)"
                           R"("aiConversationIds":[],"pinnedSnippetIds":[],)"
                           R"("memoryEntryIds":[],"mcpEnabledServerIds":[]})"),
         error_record("VALIDATION", "Workspace name is required.")},
        {"the same name in another case", create_args("ops", snapshot()),
         error_record("CONFLICT", "A record with those details already exists.")},
        {"version 1.0",
         create_args("new", R"({"version":1.0,"tabs":[],"aiPanelOpen":false,"aiConversationIds":[],)"
                            R"("pinnedSnippetIds":[],"memoryEntryIds":[],"mcpEnabledServerIds":[]})"),
         bridge("workspaces_create")},
        {"fractional cols",
         create_args("new", snapshot(R"({"sessionId":"s","hostId":"","hostLabel":"l","cols":80.5,"rows":24})")),
         bridge("workspaces_create")},
        {"a null list", create_args("new", snapshot("", R"(,"monitoringWidgets":null)")), bridge("workspaces_create")},
        {"no snapshot", R"({"input":{"name":"new"}})", bridge("workspaces_create")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = rejected("workspaces_create", c.args);
        EXPECT_TRUE(reply.starts_with(c.error)) << reply;
    }
    EXPECT_EQ(listed_names(), std::vector<std::string>{"Ops"});
    // The limit itself is accepted: 32 tabs pass where 33 were refused.
    ok("workspaces_create", create_args("thirty-two", snapshot(tabs(32))));
}

TEST_F(WorkspaceCommandsTest, UpdateChangesOnlyWhatIsGivenAndMovesToTheTop) {
    const std::string first = create("first", R"(,"description":"kept")");
    const std::string second = create("second");
    // Fixed times a hundred seconds apart make the order certain; two creations in the same second
    // could not be told apart by time.
    m_db.execute("UPDATE ai_workspaces SET updated_at = 100, created_at = 100 WHERE name = 'first';"
                 "UPDATE ai_workspaces SET updated_at = 200, created_at = 200 WHERE name = 'second'");
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"second", "first"}));
    const auto before = ok("workspaces_get", R"({"id":")" + first + R"("})");

    // An update that names nothing but the id still renews updatedAt, which moves the workspace
    // from second place to first. The other fields must match the record read before.
    const auto touched = ok("workspaces_update", R"({"id":")" + first + R"("})");
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"first", "second"}));
    EXPECT_GT(touched["updatedAt"].get<std::int64_t>(), 200);
    EXPECT_EQ(touched["createdAt"], 100);
    for (const char* key : {"name", "description", "snapshot"})
        EXPECT_EQ(touched[key], before[key]) << key;

    // The steps build on one another and must run in this order: " spaced " is set by the first
    // and still expected by the second. An update trims the name but stores the description as
    // given, while create trims both. For the description a missing key keeps the value and null
    // clears it; for the name both keep it.
    const struct {
        const char* what;
        std::string fields;
        const char* name;
        json::Record description;
    } steps[] = {
        {"a name of spaces keeps the name", R"("name":"   ","description":" spaced ")", "first", " spaced "},
        {"an absent description keeps it", R"("name":"  renamed ")", "renamed", " spaced "},
        {"a null name keeps it", R"("name":null,"description":"")", "renamed", ""},
        {"null clears the description", R"("description":null)", "renamed", nullptr},
        {"another case of its own name", R"("name":"RENAMED")", "RENAMED", nullptr},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const auto updated = ok("workspaces_update", R"({"id":")" + first + R"(",)" + step.fields + "}");
        EXPECT_EQ(updated["name"], step.name);
        EXPECT_EQ(updated["description"], step.description);
        // A fresh read must equal the reply, so the reply shows what was stored.
        EXPECT_EQ(ok("workspaces_get", R"({"id":")" + first + R"("})"), updated);
    }

    // The snapshot is replaced as a whole, and unknown keys such as junk are dropped as they are
    // on creation.
    const auto replaced = ok("workspaces_update", R"({"id":")" + first + R"(","snapshot":)" +
                                                      snapshot(tabs(2), R"(,"activeTabId":"s1","junk":[1])") + "}");
    EXPECT_EQ(replaced["snapshot"]["tabs"].size(), 2u);
    EXPECT_EQ(replaced["snapshot"]["activeTabId"], "s1");
    EXPECT_FALSE(replaced["snapshot"].contains("junk"));

    // "Second" collides with "second" because names are compared without case, though a workspace
    // may change the case of its own name, as the last step above did. Ids are not trimmed. The
    // wrong type is reported for description itself, since update takes its fields at the top
    // level where create wraps them in input.
    const struct {
        const char* what;
        std::string args;
        std::string error;
    } refusals[] = {
        {"a name another workspace has", R"({"id":")" + first + R"(","name":"Second"})",
         error_record("CONFLICT", "A record with those details already exists.")},
        {"33 tabs", R"({"id":")" + first + R"(","snapshot":)" + snapshot(tabs(33)) + "}",
         error_record("VALIDATION", "Workspace may include at most 32 tab descriptors.")},
        {"a missing id is read before the snapshot is checked",
         R"({"id":"missing","snapshot":{"version":2,"tabs":[],"aiPanelOpen":false,"aiConversationIds":[],)"
         R"("pinnedSnippetIds":[],"memoryEntryIds":[],"mcpEnabledServerIds":[]}})",
         error_record("NOT_FOUND", "Workspace was not found.")},
        {"an id with a leading space", R"({"id":" )" + first + R"("})",
         error_record("NOT_FOUND", "Workspace was not found.")},
        {"a description of the wrong type", R"({"id":")" + first + R"(","description":5})",
         "\"invalid args `description` for command `workspaces_update`: "},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.what);
        const auto reply = rejected("workspaces_update", c.args);
        EXPECT_TRUE(reply.starts_with(c.error)) << reply;
    }
    // Neither workspace was touched by the refusals, including those whose id was valid.
    EXPECT_EQ(ok("workspaces_get", R"({"id":")" + first + R"("})"), replaced);
    EXPECT_EQ(ok("workspaces_get", R"({"id":")" + second + R"("})")["name"], "second");
}

TEST_F(WorkspaceCommandsTest, ARowWhoseSnapshotNoLongerReadsCanOnlyBeDeleted) {
    const std::string id = create("broken");
    create("fine");
    // An empty object lacks the required keys, so the stored text is valid JSON but no snapshot.
    m_db.execute("UPDATE ai_workspaces SET snapshot_json = '{}' WHERE name = 'broken'");
    const std::string invalid = error_record("VALIDATION", "Workspace snapshot JSON is invalid.");
    // The readable workspace "fine" does not save the listing: one bad row refuses it all.
    EXPECT_EQ(rejected("workspaces_list", "{}"), invalid);
    EXPECT_EQ(rejected("workspaces_get", R"({"id":")" + id + R"("})"), invalid);
    // Even a valid new snapshot cannot repair the row, because the update reads the old one first.
    EXPECT_EQ(rejected("workspaces_update", R"({"id":")" + id + R"(","snapshot":)" + snapshot() + "}"), invalid);

    // Deleting goes by id without reading the snapshot, which leaves it as the way to get the list
    // working again.
    EXPECT_EQ(json::write(ok("workspaces_delete", R"({"id":")" + id + R"("})")), "null");
    EXPECT_EQ(listed_names(), std::vector<std::string>{"fine"});
    EXPECT_EQ(rejected("workspaces_delete", R"({"id":")" + id + R"("})"),
              error_record("NOT_FOUND", "Workspace was not found."));
    // The same read failed with an invalid snapshot before the delete; now the row itself is
    // missing.
    EXPECT_EQ(rejected("workspaces_get", R"({"id":")" + id + R"("})"),
              error_record("NOT_FOUND", "Workspace was not found."));
}

} // namespace
