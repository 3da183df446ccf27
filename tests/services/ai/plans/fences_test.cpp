// Pairing of an answer's fence markers and the command block rule applied at each opener.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "services/ai/plans/fences.h"
#include "services/ai/safety/patterns.h"

namespace {

namespace fences = services::ai::fences;

// Markers are taken two by two: the text between the first and second is a piece, then between the
// third and fourth. Text between the second and third is prose, and a marker left without a
// partner gives nothing.
TEST(FencesTest, PiecesPairMarkersInOrderAndDropAnUnclosedOpener) {
    struct Case {
        std::string_view name;
        std::string_view answer;
        std::vector<std::string_view> pieces;
    };
    // With four backticks the first three form the marker and the fourth stays at the front of the
    // piece. Six in a row are an opener and its closer around an empty piece, which is still
    // returned.
    const std::vector<Case> cases = {
        {"none", "plain prose", {}},
        {"one block", "a\n```bash\nls\n```\nb", {"bash\nls\n"}},
        {"an empty block's closer opens nothing", "```bash\n```\nprose\n```bash\nls\n```", {"bash\n", "bash\nls\n"}},
        {"unclosed opener", "```bash\nls\n```\ntext\n```sh\npwd\n", {"bash\nls\n"}},
        {"lone opener", "```bash\nls\n", {}},
        {"four backticks are one marker and one backtick", "````bash\nls\n```", {"`bash\nls\n"}},
        {"adjacent markers", "``````", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fences::pieces(c.answer), c.pieces);
    }
}

// The tag line is matched but left out of the body. Because pairing comes first, the closer of a
// yaml or json block is already used up and cannot be taken for an untagged opener.
TEST(FencesTest, CommandRuleAppliesOnlyAtOpeners) {
    const auto rule = services::ai::patterns::compile(fences::command_fence_rule);
    struct Case {
        std::string_view name;
        std::string_view answer;
        std::vector<std::string_view> bodies;
    };
    // Tags are matched in their exact case and as whole words, so `Bash` and `bashrc` give
    // nothing. A blank line before the command is dropped, but the command's own indentation
    // stays. A piece with no text after its tag line gives no body. The bytes C2 A0 are the UTF-8
    // form of the no-break space.
    const std::vector<Case> cases = {
        {"prose then bash", "Check:\n```bash\nls -la\n```", {"ls -la\n"}},
        {"no tag, sh, shell, console",
         "```\na\n```\n```sh\nb\n```\n```shell\nc\n```\n```console\nd\n```",
         {"a\n", "b\n", "c\n", "d\n"}},
        {"tag then blanks before the line feed", "```bash  \t\nls\n```", {"ls\n"}},
        {"Bash, yaml and diff open no block", "```Bash\nls\n```\n```yaml\nk: v\n```\n```diff\n-a\n+b\n```", {}},
        {"other tags that only start like one", "```bashrc\nls\n```\n```shx\nls\n```", {}},
        {"a yaml block's closer opens nothing",
         "```yaml\nkey: v\n```\nThen restart the service:\n```bash\nsystemctl restart nginx\n```",
         {"systemctl restart nginx\n"}},
        {"json, mcp and memory closers open nothing",
         "```json\n{}\n```\nx\n```mcp\n{}\n```\ny\n```memory\nnote\n```\nz\n```bash\nuptime\n```",
         {"uptime\n"}},
        {"an empty bash block gives nothing, not its closer", "```bash\n```\nprose\n```bash\nls\n```", {"ls\n"}},
        {"empty line then an indented command", "```bash\n\n   ls -la\n```", {"   ls -la\n"}},
        {"no line feed after the tag", "```bash ls```", {}},
        {"no body", "```bash\n\n```", {}},
        {"unclosed opener gives nothing", "```bash\nls\n```\n```bash\nrm -rf /\n", {"ls\n"}},
        {"a no-break space before the line feed is white space", "```bash\xC2\xA0\nls\n```", {"ls\n"}},
        {"all lines of the body", "```bash\ncd /srv\nls\n```", {"cd /srv\nls\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fences::bodies(c.answer, *rule), c.bodies);
    }
}

TEST(FencesTest, FencedBodyMatchesTheWholePieceAndPointsIntoIt) {
    const auto rule = services::ai::patterns::compile(fences::snippet_fence_rule);
    // Kept in a named string because the body is a view into it and is read again below.
    const std::string piece = "sql\nSELECT 1;\n";
    const auto body = fences::fenced_body(piece, *rule);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, "SELECT 1;\n");
    // The tag and its line feed, `sql\n`, take 4 bytes, so the body starts at offset 4 of the same
    // buffer; a copy would have another address.
    EXPECT_EQ(body->data(), piece.data() + 4);
    // Anchored at the start: text before the tag is not skipped.
    EXPECT_FALSE(fences::fenced_body("x sql\nSELECT 1;\n", *rule).has_value());
    // This rule takes `sql` but not `diff`, so a patch is not handed on as a snippet.
    EXPECT_FALSE(fences::fenced_body("diff\n-a\n", *rule).has_value());
}

} // namespace
