// Scrollback analysis: the commands found from the last line up, the byte limit, and the error
// block from the first whole-word error line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "services/ai/context/scrollback.h"

namespace {

using services::ai::scrollback::analyze_scrollback;
using Commands = std::vector<std::string>;

// Feeds terminal text to analyze_scrollback and checks the two results it returns together: the
// recent commands and an optional error block. A line counts as a command when it has a prompt
// sign set off by white space, or when it starts with a known command word. The tables pair inputs
// that just qualify with ones that just fail, at the word boundary, at the limit of 240 bytes and
// at the minimum length of an error block.
TEST(ScrollbackCommandsTest, PromptSignsAndCommandWordsFromTheLastLineUp) {
    struct Case {
        const char* name;
        std::string text;
        Commands commands;
    };
    // A prompt sign needs white space or the start of the line before it, so the sign glued to "~"
    // gives nothing, while "~ $" works. A no-break space counts as white space here. The scan runs
    // upwards, but the commands come back in the order of the text: with seven commands, one and
    // two are dropped and the list starts at three.
    const Case cases[] = {
        {"dollar prompt", "$ ls -la", {"ls -la"}},
        {"dollar glued to a path", "admin:~$ ls -la", {}},
        {"prompt after white space", "admin@web ~ $ git status", {"git status"}},
        {"prompt after a no-break space", "web\u00a0#\u00a0uptime", {"uptime"}},
        {"greater-than prompt", "> kubectl get pods", {"kubectl get pods"}},
        {"command word as written", "Kubectl get pods", {"Kubectl get pods"}},
        {"ls needs no blank", "lsblk\nls", {"lsblk", "ls"}},
        {"other words need their blank", "cd\ngrepx foo\nsudo\n", {}},
        {"a prompt sign alone", "$\n%   ", {}},
        {"surrounding white space and CRLF", "  $  df -h  \r\n\r\n\t\n", {"df -h"}},
        {"seven commands keep the last five",
         "$ one\n$ two\n$ three\n$ four\n$ five\n$ six\n$ seven\n",
         {"three", "four", "five", "six", "seven"}},
        {"output lines in between", "$ make\ncc -o app main.c\nbuild ok\n% ./app\nhello\n", {"make", "./app"}},
        {"empty", "", {}},
        {"blank lines", "\n  \n\t\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(analyze_scrollback(c.text).recent_commands, c.commands);
    }
}

TEST(ScrollbackCommandsTest, ACommandIsAtMost240Bytes) {
    // The word and its blank take 5 bytes, and 235 more make exactly 240. The longer variant adds
    // a single byte, so the two sit on either side of the limit.
    const std::string at_limit = "echo " + std::string(235, 'x');
    const std::string over_limit = at_limit + "x";
    // Checks the test's own arithmetic first, since the cases below prove nothing about the limit
    // if this length is off.
    ASSERT_EQ(at_limit.size(), 240u);
    // Two-byte characters count two bytes each: 118 of them after "git " reach the limit.
    std::string wide = "git ";
    // Starts at 4 bytes and grows by 2, so it stops at exactly 240 bytes, which are just 122
    // characters. One more character makes 242 bytes and has to be refused, although a count of
    // characters would still be far below the limit.
    while (wide.size() + 2 <= 240)
        wide += "\u00e9";
    struct Case {
        const char* name;
        std::string text;
        Commands commands;
    };
    // The prompt sign and its blank are not part of the measured length: "$ " with a command of
    // 240 bytes is a line of 242 bytes and still passes.
    const Case cases[] = {
        {"after a prompt, 240 bytes", "$ " + at_limit, {at_limit}},
        {"after a prompt, 241 bytes", "$ " + over_limit, {}},
        // A long command after a prompt is not tried against the word list.
        {"after a prompt, a long command word", "$ git " + std::string(240, 'y'), {}},
        {"command word, 240 bytes", "git " + std::string(236, 'z'), {"git " + std::string(236, 'z')}},
        {"command word, 241 bytes", "git " + std::string(237, 'z'), {}},
        {"command word, two-byte characters", wide, {wide}},
        {"command word, one more two-byte character", wide + "\u00e9", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(analyze_scrollback(c.text).recent_commands, c.commands);
    }
}

TEST(ScrollbackErrorBlockTest, TwentyLinesFromTheFirstWholeWordErrorLine) {
    std::string thirty;
    std::string expected;
    for (int line = 1; line <= 30; ++line) {
        const std::string text = line == 3 ? "Error: disk full" : "line " + std::to_string(line);
        thirty += text + "\n";
        if (line >= 3 && line <= 22)
            expected += (line == 3 ? "" : "\n") + text;
    }
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> block;
    };
    // Case does not matter, but the word must stand alone, so "errors", "terror" and "errored" do
    // not start a block. A later error line does not restart it: the block from "connection
    // refused" simply runs on through "panic: oops". The minimum length applies to the trimmed
    // block, so "fatal" with 5 bytes gives no block, while "denied!!" with exactly 8 does.
    const Case cases[] = {
        {"line 3 of 30", thirty, expected},
        {"upper case", "ok\nERROR in module\n", "ERROR in module"},
        {"two words", "core dumped\nSegmentation Fault here\n", "Segmentation Fault here"},
        {"earliest line wins", "a\nconnection refused\nb\npanic: oops\n", "connection refused\nb\npanic: oops"},
        {"inside other words", "no errors found\nterror\nerrored\n", std::nullopt},
        {"white space trimmed", "ok\n   fatal: not a repo   \n\n", "fatal: not a repo"},
        {"shorter than eight bytes", "ok\nfatal\n\n", std::nullopt},
        {"eight bytes", "denied!!", "denied!!"},
        {"no error", "all good\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are optionals, so a missing block is told apart from an empty one.
        EXPECT_EQ(analyze_scrollback(c.text).error_block, c.block);
    }
}

} // namespace
