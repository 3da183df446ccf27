// ai_tools_list through the command table: the mode's tools in order, the record form, exact
// mode names, and what the bridge refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_harness.h"

namespace {

// No orchestrator is registered: the list needs no state and ignores the AI settings.
class AiToolsCommandTest : public test_support::CommandHarness {
protected:
    // Keeps the answer's order, so the comparisons below check the order of the tools as well as
    // the set.
    std::vector<std::string> listed_ids(const std::string& args) {
        std::vector<std::string> ids;
        for (const auto& tool : ok("ai_tools_list", args))
            ids.push_back(tool["id"].get<std::string>());
        return ids;
    }
};

TEST_F(AiToolsCommandTest, ListsTheModesToolsInOrder) {
    const auto fix = ok("ai_tools_list", R"({"mode":"fix"})");
    ASSERT_EQ(fix.size(), 6u);
    // Elements 4 and 0 show the two kinds of tool in full: one of risk class execute, which
    // requires approval, and one of class read, which does not.
    EXPECT_EQ(json::write(fix[4]),
              R"({"id":"log_read_tail","name":"log_read_tail","description":"Propose tail/grep commands for logs )"
              R"((requires Plan Card approval).","riskClass":"execute","requiresApproval":true})");
    EXPECT_EQ(json::write(fix[0]),
              R"({"id":"terminal_read_scrollback","name":"terminal_read_scrollback","description":"Read recent )"
              R"(terminal output already attached to context.","riskClass":"read","requiresApproval":false})");
    EXPECT_EQ(listed_ids(R"({"mode":"fix"})"),
              (std::vector<std::string>{"terminal_read_scrollback", "terminal_read_selection", "host_read_metadata",
                                        "memory_search", "log_read_tail", "terminal_execute_command"}));
    // "Ask" with a capital and the empty text further down get the same two tools. A mode given as
    // text is thus answered with a list even when it is empty.
    EXPECT_EQ(listed_ids(R"({"mode":"Ask"})"),
              (std::vector<std::string>{"terminal_read_scrollback", "host_read_metadata"}));
    EXPECT_EQ(listed_ids(R"({"mode":"generate"})"), (std::vector<std::string>{"host_read_metadata"}));
    EXPECT_EQ(listed_ids(R"({"mode":""})"),
              (std::vector<std::string>{"terminal_read_scrollback", "host_read_metadata"}));
}

TEST_F(AiToolsCommandTest, TheBridgeRefusesAMissingOrNonTextMode) {
    // A missing key, null and a number are refused before the command runs, unlike the empty text
    // above, which is a valid argument.
    for (const char* args : {R"({})", R"({"mode":null})", R"({"mode":3})"}) {
        const std::string text = rejected("ai_tools_list", args);
        // The beginning alone is compared, because the rest of the message depends on what was
        // wrong with the value.
        EXPECT_TRUE(text.starts_with("\"invalid args `mode` for command `ai_tools_list`")) << args << " " << text;
    }
}

} // namespace
