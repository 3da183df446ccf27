// The upload's path rules (remote directory chains, exclude patterns) and the lossy UTF-8 decoding
// used for entry names and command output.
#include "services/sftp/upload_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/utf8.h"

namespace {

using services::ssh::client::path_matches_exclude;
using services::ssh::client::sftp_segments;

TEST(SftpSegments, EveryDirectoryPrefixShortestFirst) {
    struct Case {
        std::string path;
        std::vector<std::string> segments;
    };
    const Case cases[] = {
        {"/srv/app/releases", {"/srv", "/srv/app", "/srv/app/releases"}},
        {"srv/app", {"srv", "srv/app"}},
        {" //srv//app/ ", {"/srv", "/srv/app"}},
        {"/", {}},
        {"", {}},
        {" \t ", {}},
        {"/a/./b", {"/a", "/a/.", "/a/./b"}},
        // Unicode whitespace counts too (U+3000 ideographic space, U+00A0 no-break space).
        {"\u3000/srv\u00A0", {"/srv"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("path: [" + c.path + "]");
        EXPECT_EQ(sftp_segments(c.path), c.segments);
    }
}

TEST(PathMatchesExclude, NameTreeAndWildcardPatterns) {
    struct Case {
        std::string pattern;
        std::string path;
        bool excluded;
    };
    const Case cases[] = {
        {"node_modules", "node_modules", true},
        {"node_modules", "web/node_modules", true},
        // The walk skips the directory itself, and with it everything below.
        {"node_modules", "node_modules/lib/x.js", false},
        {"node_modules", "my_node_modules", false},
        // Slashes around the pattern are removed; there is no anchoring to the root.
        {"/build/", "build", true},
        {"dist/**", "dist", true},
        {"dist/**", "dist/js/app.js", true},
        {"dist/**", "distribution/x", false},
        {"dist/**/**", "dist/a", true},
        // "src/*" is the literal base of a tree pattern.
        {"src/*/**", "src/a/b", false},
        {"*.log", "error.log", true},
        // The star crosses slashes.
        {"*.log", "logs/today/error.log", true},
        {"*.log", "error.log.1", false},
        {"src/generated", "src/generated", true},
        // A pattern with a slash is matched as a whole.
        {"src/generated", "lib/src/generated", false},
        {"?.tmp", "a.tmp", true},
        {"?.tmp", "ab.tmp", false},
        {"**", "any/path/at/all.txt", true},
        {"*.LOG", "error.log", false},
        {"", "anything", false},
        {" / ", "anything", false},
        {" .git ", "repo/.git", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("pattern [" + c.pattern + "], path [" + c.path + "]");
        EXPECT_EQ(path_matches_exclude(c.path, c.pattern), c.excluded);
    }
}

TEST(PathMatchesExclude, WildcardsCountCharactersNotBytes) {
    // "?" takes one whole character, however many bytes it is.
    EXPECT_TRUE(path_matches_exclude("\u00e9.tmp", "?.tmp"));
    EXPECT_TRUE(path_matches_exclude("caf\u00e9/x", "caf?/?"));
    EXPECT_FALSE(path_matches_exclude("\u00e9.tmp", "??.tmp"));
    // Slashes around the path are ignored.
    EXPECT_TRUE(path_matches_exclude("/web/node_modules/", "node_modules"));
}

TEST(PathMatchesExclude, ManyStarsStayFast) {
    // Without a table this pattern backtracks exponentially on a long path that almost matches.
    const std::string path(4000, 'a');
    const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
    EXPECT_FALSE(path_matches_exclude(path, pattern));
    EXPECT_TRUE(path_matches_exclude(path + "b", pattern));
}

TEST(Utf8Lossy, EachMaximalInvalidSubpartBecomesOneReplacement) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xFF", r},
        {"a\200b", "a" + r + "b"},
        // A character cut short by the end, or by a byte that cannot continue it.
        {"\xE2\x82", r},
        {"\342\202a", r + "a"},
        {"\xF0\x9F\x98", r},
        // Overlong forms, surrogates and values past U+10FFFF: every byte on its own.
        {"\xC0\xAF", r + r},
        {"\xE0\x80\xAF", r + r + r},
        {"\xED\xA0\x80", r + r + r},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xF5", r},
        // The example the Unicode standard gives for substitution of maximal subparts.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(json::to_utf8_lossy(c.bytes), c.text);
    }
}

} // namespace
