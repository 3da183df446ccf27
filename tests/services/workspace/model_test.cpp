// Workspace snapshots: reading stored text, the two limits and the written form.
#include <gtest/gtest.h>

#include "services/workspace/model.h"

namespace {

using services::workspace::model::parse_snapshot;
using services::workspace::model::write_snapshot;

// The refusal tests compare these texts with the whole error, so a change of wording in the model
// must be made here too.
constexpr std::string_view invalid_message = "Workspace snapshot JSON is invalid.";
constexpr std::string_view version_message = "Unsupported workspace snapshot version.";
constexpr std::string_view tabs_message = "Workspace may include at most 32 tab descriptors.";

// The fields go in after a comma, so they must not be empty or start with one. A caller that
// passes its own has to supply cols and rows again, because they replace the default.
std::string tab(std::string_view fields = R"("cols":80,"rows":24)") {
    return R"({"sessionId":"s","hostId":"h","hostLabel":"web",)" + std::string(fields) + "}";
}

// Puts a comma before each tab but the first, so the result fits straight between the brackets of
// the list; a count of 0 gives an empty string.
std::string tabs(int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i ? "," : "") + tab();
    return out;
}

// A snapshot with every required key; `extra` is spliced in after them.
std::string snapshot(std::string_view tabs_text = "", std::string_view version = "1", std::string_view extra = "") {
    // The version is inserted as text and not as a number, which lets a test write 1.0 or 1e0.
    // Extra keys must begin with their own comma, as they follow the last required key directly.
    return R"({"version":)" + std::string(version) + R"(,"tabs":[)" + std::string(tabs_text) +
           R"(],"aiPanelOpen":false,"aiConversationIds":[],"pinnedSnippetIds":[],"memoryEntryIds":[],)"
           R"("mcpEnabledServerIds":[])" +
           std::string(extra) + "}";
}

TEST(WorkspaceSnapshotTest, AMinimalSnapshotIsWrittenWithEveryKey) {
    // Zero columns are accepted, and the unknown keys "extra" and "theme" are read without error.
    auto read = parse_snapshot(snapshot(tab(R"("cols":0,"rows":24,"extra":{"x":1})"), "1", R"(,"theme":"dark")"));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    const std::string written = write_snapshot(*read);
    // The exact text pins the key order as well. Unknown keys are gone, missing single values are
    // written as null and missing lists as [], so a reader finds every key present.
    EXPECT_EQ(written,
              R"({"version":1,"tabs":[{"sessionId":"s","hostId":"h","hostLabel":"web","cols":0,"rows":24,)"
              R"("kind":null,"layout":null}],"activeTabId":null,"activeHostId":null,"aiPanelOpen":false,)"
              R"("aiPanelWidth":null,"aiConversationIds":[],"activeConversationId":null,"pinnedSnippetIds":[],)"
              R"("memoryEntryIds":[],"mcpEnabledServerIds":[],"sidebarCollapsed":null,"monitoringWidgets":[],)"
              R"("deployProfileIds":[],"activeDeployProfileId":null})");
    // Reading the written form back must give an equal snapshot, even though the text now spells
    // out values that the first one left out.
    auto again = parse_snapshot(written);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *read);
}

TEST(WorkspaceSnapshotTest, OpaqueValuesAndIdsComeBackUnchanged) {
    const std::string layout = R"({"split":"row","children":[{"pane":"a"},[1,2.5,null,true,"x"]]})";
    // Uses the largest value that fits 32 bits, 4294967295, and ids that point at nothing: no tab
    // is called "nowhere", and the deploy profile ids contain an empty string and a duplicate.
    // None of this is checked, corrected or merged.
    const std::string text = snapshot(
        tab(R"("cols":4294967295,"rows":1,"kind":"anything","layout":)" + layout), "1",
        R"(,"activeTabId":"nowhere","aiPanelWidth":420,"sidebarCollapsed":true,"monitoringWidgets":[null,{"b":[{}]},3],)"
        R"("deployProfileIds":["","d","d"],"activeDeployProfileId":"")");
    auto read = parse_snapshot(text);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_EQ(read->tabs.size(), 1u);
    // Compared as parsed JSON, so the nested layout has to survive as a value, whatever its
    // spelling in the text.
    EXPECT_EQ(read->tabs[0].layout, json::parse(layout).value());
    EXPECT_EQ(read->tabs[0].cols, 4294967295u);
    // Null is allowed as an element of this list, although null in place of the list is refused in
    // the test below.
    EXPECT_EQ(read->monitoring_widgets, json::parse(R"([null,{"b":[{}]},3])").value().get<std::vector<json::Value>>());
    EXPECT_EQ(read->deploy_profile_ids, (std::vector<std::string>{"", "d", "d"}));
    // An empty id stays an empty string and isn't turned into an unset one.
    EXPECT_EQ(read->active_deploy_profile_id, "");
    EXPECT_EQ(parse_snapshot(write_snapshot(*read)).value(), *read);
}

TEST(WorkspaceSnapshotTest, RefusesStoredTextThatIsNotASnapshot) {
    // Version 1.0 and 1e0 equal 1 as numbers but are refused as invalid, since the version must be
    // written as an integer. 4294967296 is one more than the largest accepted cols. Version 2 with
    // 40 tabs breaks two rules and gets the version message, so the version is checked before the
    // tab count.
    const struct {
        const char* what;
        std::string text;
        std::string_view message;
    } cases[] = {
        {"an empty object", "{}", invalid_message},
        {"not JSON", "snapshot", invalid_message},
        {"an array of values", "[1]", invalid_message},
        {"trailing characters", snapshot() + " x", invalid_message},
        {"a repeated key", snapshot("", "1", R"(,"activeTabId":"a","activeTabId":"b")"), invalid_message},
        {"no aiPanelOpen",
         R"({"version":1,"tabs":[],"aiConversationIds":[],"pinnedSnippetIds":[],)"
         R"("memoryEntryIds":[],"mcpEnabledServerIds":[]})",
         invalid_message},
        {"a null list", snapshot("", "1", R"(,"monitoringWidgets":null)"), invalid_message},
        {"a null default list", snapshot("", "1", R"(,"deployProfileIds":null)"), invalid_message},
        {"version 1.0", snapshot("", "1.0"), invalid_message},
        {"version 1e0", snapshot("", "1e0"), invalid_message},
        {"negative cols", snapshot(tab(R"("cols":-1,"rows":24)")), invalid_message},
        {"fractional cols", snapshot(tab(R"("cols":80.5,"rows":24)")), invalid_message},
        {"cols beyond 32 bits", snapshot(tab(R"("cols":4294967296,"rows":24)")), invalid_message},
        {"a tab without hostId", snapshot(R"({"sessionId":"s","hostLabel":"l","cols":1,"rows":1})"), invalid_message},
        {"a tab with a numeric hostId", snapshot(R"({"sessionId":"s","hostId":7,"hostLabel":"l","cols":1,"rows":1})"),
         invalid_message},
        {"version 2", snapshot("", "2"), version_message},
        {"version 2 with 40 tabs", snapshot(tabs(40), "2"), version_message},
        {"33 tabs", snapshot(tabs(33)), tabs_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = parse_snapshot(c.text);
        ASSERT_FALSE(read.has_value());
        // Compares the complete error, so its kind has to be right as well as its message.
        EXPECT_EQ(read.error(), AppError::validation(std::string(c.message)));
    }
    // The other side of the limit: 32 tabs pass where 33 were refused above.
    auto thirty_two = parse_snapshot(snapshot(tabs(32)));
    ASSERT_TRUE(thirty_two.has_value()) << thirty_two.error().message;
    EXPECT_EQ(thirty_two->tabs.size(), 32u);
}

} // namespace
