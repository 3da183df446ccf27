// The pack's sections: trimming to the budget, the host metadata and memory bodies, the selection
// redaction and the preview layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ai/context/context.h"

namespace {

using services::ai::context::ContextSection;
using services::ai::context::trim_to_budget;
using services::ai::model::ContextHost;

// Checks the steps that turn context into sections and a readable preview: trimming to a byte
// budget, rendering host metadata and memory, redacting the selection and laying out the preview.
// The trimming tests compare titles alone, which this helper extracts in order, because what
// matters there is which sections survive and in what sequence. The rendering tests compare full
// strings, including the newline at the end. Redaction also reports through a counter passed in by
// the caller, and that counter is checked along with the text.
std::vector<std::string> section_titles(const std::vector<ContextSection>& sections) {
    std::vector<std::string> titles;
    for (const ContextSection& section : sections)
        titles.push_back(section.title);
    return titles;
}

TEST(TrimToBudgetTest, DropsBlankSectionsThenTheLowestDroppableOnesUntilTheBudgetHolds) {
    // The bodies other than the blank one add up to 10 + 40 + 4 * 50 = 250 bytes. The blank one
    // includes a no-break space, which counts as white space too. ONE stands before TWO on
    // purpose, so the list is not sorted by priority at the start.
    const std::vector<ContextSection> sections{
        {.title = "TOP", .body = std::string(10, 'a'), .priority = 10},
        {.title = "BLANK", .body = " \n\u00a0", .priority = 9},
        {.title = "NOTES", .body = std::string(40, 'n'), .priority = 4},
        {.title = "THREE", .body = std::string(50, 't'), .priority = 3},
        {.title = "ONE", .body = std::string(50, 'o'), .priority = 1},
        {.title = "TWO", .body = std::string(50, 'w'), .priority = 2},
        {.title = "THREE AGAIN", .body = std::string(50, 'x'), .priority = 3},
    };
    struct Case {
        std::size_t budget;
        std::vector<std::string> titles;
    };
    // At 249 the 250 bytes are one too many, so ONE goes and 200 remain. At 150 TWO goes as well,
    // and the remaining 150 fit because the budget is inclusive. At 100 THREE goes. At 10 THREE
    // AGAIN goes too, leaving 50 bytes that may not be dropped. The first row keeps the input
    // order since nothing had to be removed for size.
    const Case cases[] = {
        // 250 bytes in all: nothing but the blank section goes.
        {250, {"TOP", "NOTES", "THREE", "ONE", "TWO", "THREE AGAIN"}},
        // Once something is dropped the rest comes back highest priority first.
        {249, {"TOP", "NOTES", "THREE", "THREE AGAIN", "TWO"}},
        {150, {"TOP", "NOTES", "THREE", "THREE AGAIN"}},
        // Equal priorities: the earlier one goes first.
        {100, {"TOP", "NOTES", "THREE AGAIN"}},
        // Priority 4 and above stay even over the budget.
        {10, {"TOP", "NOTES"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        EXPECT_EQ(section_titles(trim_to_budget(sections, c.budget)), c.titles);
    }
}

TEST(TrimToBudgetTest, CountsUtf8Bytes) {
    // Four characters of three bytes each.
    const std::vector<ContextSection> sections{
        {.title = "USER MESSAGE", .body = "q", .priority = 10},
        {.title = "RECENT OUTPUT", .body = "\u20ac\u20ac\u20ac\u20ac", .priority = 3},
    };
    // One byte for the question and 12 for the output make 13, which just fits. A count of
    // characters would be 5 and would let both sections through at 12 as well.
    EXPECT_EQ(section_titles(trim_to_budget(sections, 13)),
              (std::vector<std::string>{"USER MESSAGE", "RECENT OUTPUT"}));
    EXPECT_EQ(section_titles(trim_to_budget(sections, 12)), std::vector<std::string>{"USER MESSAGE"});
}

TEST(ContextRenderTest, HostMetadataHasALineForEachFieldPresent) {
    services::ai::model::ChatRequest request{.mode = "ask"};
    EXPECT_EQ(services::ai::context::render_host_metadata(request), "");
    // A host without fields gives the same empty text as no host at all. No default port is filled
    // in.
    request.host = ContextHost{};
    EXPECT_EQ(services::ai::context::render_host_metadata(request), "");
    // The host id has no line of its own, so just the port and the authentication method appear.
    request.host = ContextHost{.host_id = "h1", .port = 2222, .tags = {}, .auth_method = "key"};
    EXPECT_EQ(services::ai::context::render_host_metadata(request), "port=2222\nauth_method=key\n");
    request.host = ContextHost{.host_id = "h1",
                               .label = "web",
                               .address = "10.0.0.1",
                               .port = 22,
                               .username = "root",
                               .group = "Prod",
                               .tags = {"a", "b"},
                               .auth_method = "agent"};
    EXPECT_EQ(services::ai::context::render_host_metadata(request),
              "label=web\naddress=10.0.0.1\nport=22\nuser=root\ngroup=Prod\ntags=a,b\nauth_method=agent\n");
}

TEST(ContextRenderTest, MemoryLinesAndSelectionRedaction) {
    const std::vector<services::ai::memory::MemoryHit> hits{
        {.id = "m1", .scope = "global", .scope_id = std::nullopt, .title = std::nullopt, .body = "  one\n", .tags = {}},
        {.id = "m2", .scope = "host", .scope_id = "h1", .title = "Ports", .body = "two", .tags = {"web"}},
    };
    // Each body is trimmed and the lines are joined without a newline at the end. The missing
    // title falls back to Memory, while scope and tags are not shown.
    EXPECT_EQ(services::ai::context::render_memory(hits), "[Memory] one\n[Ports] two");
    EXPECT_EQ(services::ai::context::render_memory({}), "");

    // Starting at 2 shows that the counter is added to and not overwritten. A missing selection
    // leaves it alone, and the two secrets below bring it to 4.
    std::size_t count = 2;
    EXPECT_EQ(services::ai::context::redact_selection(std::nullopt, count), std::nullopt);
    const auto redacted = services::ai::context::redact_selection(
        services::ai::model::ContextSelection{.source = "Terminal", .text = "token=abcdefgh12345 pwd=abcdef"}, count);
    // The lines below dereference the optional, so the test has to stop here when it is empty.
    ASSERT_TRUE(redacted.has_value());
    EXPECT_EQ(redacted->source, "Terminal");
    EXPECT_EQ(redacted->text, "[redacted:secret_assignment] [redacted:ssh_password]");
    EXPECT_EQ(count, 4u);
}

TEST(ContextRenderTest, PreviewListsLayersAndSectionsWithTrailingWhiteSpaceRemoved) {
    services::ai::model::ContextPack pack{.mode = "fix", .included_layers = {"L0:user", "L0:scrollback"}};
    // The leading blanks of "  fix it" survive because white space is removed at the end of a body
    // and not at its start. The no-break space after "failed" is removed as well.
    const std::vector<ContextSection> kept{
        {.title = "USER MESSAGE", .body = "  fix it \n\n", .priority = 10},
        {.title = "RECENT OUTPUT", .body = "$ make\nfailed\u00a0\n", .priority = 3},
    };
    const std::string text = "Mode: fix\nLayers: L0:user, L0:scrollback\n\n[USER MESSAGE]\n  fix it\n\n"
                             "[RECENT OUTPUT]\n$ make\nfailed\n";
    EXPECT_EQ(services::ai::context::render_preview(pack, kept), text);
    // The note about placeholders depends on this flag alone: the section bodies are the same as
    // before, and the note follows after a blank line.
    pack.redacted = true;
    EXPECT_EQ(services::ai::context::render_preview(pack, kept),
              text + "\n(replaced obvious secrets with [redacted:*] placeholders)");
    // With no layers and no sections the two header lines remain, and "Layers: " keeps its
    // trailing blank.
    EXPECT_EQ(services::ai::context::render_preview(services::ai::model::ContextPack{.mode = "ask"}, {}),
              "Mode: ask\nLayers: \n");
}

} // namespace
