// The provider prompt rendered from a pack: the minimal text, the host and session lines, the
// compare blocks with their differences, every block in its order, and the conversation excerpt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ai/context/prompt.h"

namespace {

using services::ai::context::render_model_prompt;
using services::ai::model::ChatMessage;
using services::ai::model::ContextHost;
using services::ai::model::ContextPack;

// Fills context packs field by field and compares the text that render_model_prompt makes of them,
// mostly as whole strings, so a moved blank line or heading fails as surely as a wrong value. The
// tests start from a bare mode and question, then add host, session, compare targets and the
// remaining blocks. The later ones cover the two places where content is left out: recent output
// that repeats the selection, and older or overlong conversation messages. A change to the
// prompt's wording or spacing has to be made in these strings too.
TEST(ModelPromptTest, AModeAndAQuestionAlone) {
    EXPECT_EQ(render_model_prompt(ContextPack{.mode = "ask", .user_message = "hello"}),
              "Mode: ask\n\nUser question:\nhello");
    // The question heading stays even when there is no question, so the text then ends right after
    // it.
    EXPECT_EQ(render_model_prompt(ContextPack{.mode = "ask"}), "Mode: ask\n\nUser question:\n");
}

TEST(ModelPromptTest, HostAndSessionLines) {
    // A host that is present but has no fields still gets its line, with placeholders for label
    // and address and 22 as the port. A session without a title shows a question mark.
    ContextPack pack{.mode = "ask", .user_message = "q", .host = ContextHost{}};
    pack.session = services::ai::model::ActiveSession{.kind = "ssh"};
    EXPECT_EQ(render_model_prompt(pack),
              "Mode: ask\nHost: (unnamed) <?> port 22\nSession: kind=ssh title=?\n\nUser question:\nq");
    // Group and tags have no placeholder: their lines were absent above and appear now that the
    // fields are set.
    pack.host = ContextHost{.label = "web", .address = "10.0.0.1", .port = 2222, .group = "Prod", .tags = {"a", "b"}};
    pack.session->title = "web shell";
    EXPECT_EQ(render_model_prompt(pack), "Mode: ask\nHost: web <10.0.0.1> port 2222\nGroup: Prod\nTags: a, b\n"
                                         "Session: kind=ssh title=web shell\n\nUser question:\nq");
}

TEST(ModelPromptTest, EveryBlockInItsOrder) {
    ContextPack pack{.mode = "compare", .user_message = "which differs?"};
    pack.host = ContextHost{.label = "a", .address = "10.0.0.1", .port = 22, .username = "root", .auth_method = "key"};
    // Each target differs from host a in its label, and b in its address as well. The expected
    // differences list just the address for b and nothing for c, so a differing label is not
    // reported as a difference.
    pack.compare_targets = {
        ContextHost{.label = "b", .address = "10.0.0.2", .port = 22, .username = "root", .auth_method = "key"},
        ContextHost{.label = "c", .address = "10.0.0.1", .port = 22, .username = "root", .auth_method = "key"},
    };
    pack.host_notes = "db on 5432";
    // The body is trimmed, and a hit without a title is headed [Memory]. Id and scope do not reach
    // the prompt.
    pack.memory_hits = {{.id = "m1",
                         .scope = "global",
                         .scope_id = std::nullopt,
                         .title = std::nullopt,
                         .body = " restart with care \n",
                         .tags = {}}};
    pack.recent_commands = {"ls", "df -h"};
    pack.error_block = "Error: disk full";
    // The source string becomes the heading of this block as it stands, here "terminal:". The text
    // goes between the fences unchanged, even when it starts with a fence itself.
    pack.selection = services::ai::model::ContextSelection{.source = "terminal", .text = "```\nraw"};
    pack.recent_output = "$ df -h\nError: disk full";
    pack.history = {ChatMessage{.role = "user", .content = "earlier"}};
    // The user name is left out of the Host line at the top and appears in the compare blocks.
    // Host C keeps its "vs" line although no difference follows. The differences and host notes
    // have no blank line before them, unlike the blocks after them.
    EXPECT_EQ(render_model_prompt(pack),
              "Mode: compare\n"
              "Host: a <10.0.0.1> port 22\n"
              "\nCompare targets:\n"
              "Host A (session/active):\n  label=a address=10.0.0.1 port=22\n  username=root auth=key\n"
              "Host B (compare):\n  label=b address=10.0.0.2 port=22\n  username=root auth=key\n"
              "Host C (compare):\n  label=c address=10.0.0.1 port=22\n  username=root auth=key\n"
              "Metadata diffs (Host A vs each compare target):\n"
              "vs Host B:\n- address: 10.0.0.1 vs 10.0.0.2\n"
              "vs Host C:\n"
              "Host notes:\ndb on 5432\n"
              "\nInfrastructure memory:\n- [Memory] restart with care\n"
              "\nRecent commands (heuristic):\n- ls\n- df -h\n"
              "\nLikely error block:\n```\nError: disk full\n```\n"
              "\nterminal:\n```\n```\nraw\n```\n"
              "\nRecent output (truncated):\n```\n$ df -h\nError: disk full\n```\n"
              "\nConversation thread (recent, truncated):\nuser: earlier\n"
              "\nUser question:\nwhich differs?");

    // Without the pack's own host: the target blocks only.
    pack.host.reset();
    const std::string text = render_model_prompt(pack);
    // The targets still start at letter B, so A stays reserved for the pack's own host and the
    // letters do not shift when that host is absent.
    EXPECT_NE(text.find("\nCompare targets:\nHost B (compare):\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Host A"), std::string::npos);
    // Differences are stated against host A, so without it there is nothing to compare and the
    // heading goes as well.
    EXPECT_EQ(text.find("Metadata diffs"), std::string::npos);
}

TEST(ModelPromptTest, RecentOutputEqualToTheSelectionIsShownOnce) {
    ContextPack pack{.mode = "explain", .user_message = "?"};
    pack.selection = services::ai::model::ContextSelection{.source = "Selection", .text = "same text"};
    pack.recent_output = "same text";
    EXPECT_EQ(render_model_prompt(pack), "Mode: explain\n\nSelection:\n```\nsame text\n```\n\nUser question:\n?");
    // The comparison with the selection is exact. One trailing newline makes the two texts
    // different, and the output block is shown again.
    pack.recent_output = "same text\n";
    EXPECT_NE(render_model_prompt(pack).find("Recent output (truncated):"), std::string::npos);
}

TEST(ModelPromptTest, HistoryShowsTheLastEightMessagesCutTo1500Characters) {
    ContextPack pack{.mode = "ask", .user_message = "next"};
    for (int i = 0; i < 12; ++i)
        pack.history.push_back({.role = i % 2 == 0 ? "user" : "assistant", .content = "message " + std::to_string(i)});
    std::string long_text;
    // The character takes two bytes in UTF-8, so the text has 2000 characters in 4000 bytes. That
    // tells a limit in characters from one in bytes, which would cut it at half the length.
    for (int i = 0; i < 2000; ++i)
        long_text += "\u00e9";
    pack.history.back().content = long_text;
    const std::string text = render_model_prompt(pack);
    std::string expected = "Mode: ask\n\nConversation thread (recent, truncated):\n";
    // Of the messages 0 to 11 the last eight are 4 to 11. This loop adds 4 to 10 in full, and the
    // long message 11 follows below.
    for (int i = 4; i < 11; ++i)
        expected += std::string(i % 2 == 0 ? "user" : "assistant") + ": message " + std::to_string(i) + "\n";
    // substr counts bytes, so 1500 characters of two bytes are 3000. No mark is added where the
    // message was cut.
    expected += "assistant: " + long_text.substr(0, 3000) + "\n\nUser question:\nnext";
    EXPECT_EQ(text, expected);
}

} // namespace
