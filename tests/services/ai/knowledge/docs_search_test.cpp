// The documentation search over small trees in a temp folder: scoring, which files count, paths,
// titles and snippets, order and limit, links and cycles, unreadable folders, the rendered block,
// and the shipped pages through the build's own folder.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "process/process.h"
#include "process/run.h"
#include "services/ai/knowledge/docs_search.h"
#include "support/temp_dir.h"
#include "json/json.h"

namespace {

namespace fs = std::filesystem;
namespace docs = services::ai::docs_search;
using docs::DocSearchHit;

// A documentation tree: relative path -> contents, folders made as needed.
using DocsFiles = std::map<std::string, std::string>;

// Folders are made before the file is opened, because opening an output stream does not create
// missing parents. Binary mode keeps CR and bytes that are not UTF-8 exactly as the tables give
// them. Other files already in the root stay, so a second call adds to the tree.
void docs_write_tree(const fs::path& root, const DocsFiles& files) {
    for (const auto& [relative, contents] : files) {
        const fs::path file = root / relative;
        fs::create_directories(file.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the contents are
        // on disk before a search reads them.
        std::ofstream(file, std::ios::binary) << contents;
    }
}

// (path, score) of each hit, in order.
std::vector<std::pair<std::string, std::uint32_t>> docs_ranked(const std::vector<DocSearchHit>& hits) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& hit : hits)
        out.emplace_back(hit.path, hit.score);
    return out;
}

// GoogleTest builds a new fixture object for each test, so a tree written into m_dir is not seen
// by the next test.
class DocsSearchTest : public ::testing::Test {
protected:
    std::vector<DocSearchHit> search(const DocsFiles& files, std::string_view query, std::uint32_t limit = 10) {
        docs_write_tree(m_dir.path(), files);
        return docs::search_docs(m_dir.path(), query, limit).value();
    }
    test_support::TempDir m_dir;
};

// The expected lists hold whole results in order, so an extra page fails a case just as a missing
// one does. In the first case both.md scores 1 for "ssh" and 1 for "keys", although "ssh" stands
// in it three times: the score counts query words found, not occurrences.
TEST(DocsSearchScoring, WordsFilesPathsAndOrder) {
    const std::string ssh = "ssh";
    struct Case {
        const char* name;
        DocsFiles files;
        std::string query;
        // Ties follow byte values of the reported path: 'B' is 0x42, 'a' is 0x61 and 'b' is 0x62,
        // which gives B.md, a/x.md, b.md. In the Unicode case "Straße" becomes "straße", which
        // does not contain "strasse", so the 2 comes from "école" asked twice. A page with one
        // invalid byte drops out without failing the search, while an invalid byte in a file name
        // becomes the three bytes of U+FFFD.
        std::vector<std::pair<std::string, std::uint32_t>> expected;
    } cases[] = {
        {"every word found in any case counts once",
         {{"both.md", "Add your SSH\nKEYS here, ssh ssh"}, {"ssh.md", "ssh ssh ssh ssh"}, {"none.md", "nothing"}},
         "  SSH Keys ",
         {{"both.md", 2}, {"ssh.md", 1}}},
        {"a repeated query word counts twice", {{"a.md", "one ssh"}}, "ssh ssh", {{"a.md", 2}}},
        {"words are substrings, however short", {{"a.md", "sshd"}}, "s ss", {{"a.md", 2}}},
        {"only the md extension, case-sensitive; a bare .md has none",
         {{"X.MD", ssh},
          {"y.markdown", ssh},
          {"z.txt", ssh},
          {".md", ssh},
          {"sub/.md", ssh},
          {"real.md", ssh},
          {"noext", ssh}},
         "ssh",
         {{"real.md", 1}}},
        {"a page three folders down names them all", {{"a/b/c/x.md", ssh}}, "SSH", {{"a/b/c/x.md", 1}}},
        {"equal scores in path byte order",
         {{"b.md", ssh}, {"a/x.md", ssh}, {"B.md", ssh}},
         "ssh",
         {{"B.md", 1}, {"a/x.md", 1}, {"b.md", 1}}},
        {"higher score first", {{"a.md", "ssh"}, {"z.md", "ssh keys"}}, "ssh keys", {{"z.md", 2}, {"a.md", 1}}},
        {"full Unicode lower-casing of query and page",
         {{"u.md", "ÉCOLE Straße"}},
         "école STRASSE école",
         {{"u.md", 2}}},
        {"a page that is not UTF-8 scores nothing",
         {{"bad.md", "ssh \xff"}, {"good.md", ssh}},
         "ssh",
         {{"good.md", 1}}},
        {"file names: invalid UTF-8 replaced, backslash turned into a slash",
         {{"n\xff.md", ssh}, {"a\\b.md", ssh}},
         "ssh",
         {{"a/b.md", 1}, {"n\xEF\xBF\xBD.md", 1}}},
        {"no page matches", {{"a.md", "nothing"}}, "ssh", {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A folder per case, since pages left from an earlier case would match the same "ssh"
        // queries.
        test_support::TempDir dir;
        docs_write_tree(dir.path(), test.files);
        auto hits = docs::search_docs(dir.path(), test.query, 10);
        // The text after << is evaluated only when the check fails, so error() is not asked of a
        // successful result.
        ASSERT_TRUE(hits.has_value()) << hits.error().message;
        EXPECT_EQ(docs_ranked(*hits), test.expected);
    }
}

// The title comes from the first line that starts with "# ", and the path stands in when there is
// none. A heading that is empty after trimming still counts as a title, so that case expects an
// empty string and not "p.md".
TEST(DocsSearchScoring, TitlesAndSnippets) {
    const std::string long_line = "ssh" + std::string(297, 'a');  // 300 bytes
    const std::string exact_line = "ssh" + std::string(237, 'b'); // 240 bytes
    // After the three bytes of "ssh" each "é" takes two, so the 119th fills bytes 239 and 240
    // counted from zero. A cut at 240 bytes would split it; the snippet goes back to 239 bytes,
    // which is 3 + 118 * 2, the length of accented_cut.
    std::string accented = "ssh";                                 // byte 240 inside "é"
    for (int i = 0; i < 150; ++i)
        accented += "é";
    std::string accented_cut = "ssh";
    for (int i = 0; i < 118; ++i)
        accented_cut += "é";
    struct Case {
        const char* name;
        std::string contents;
        std::string title;
        // The ellipsis is added after the cut and does not count towards the 240 bytes. Trimming
        // affects the ends alone: "Spaced  Title" keeps its two inner spaces.
        std::string snippet;
    } cases[] = {
        {"only a second-level heading: the path", "## Sub\nssh", "p.md", "ssh"},
        {"a number sign without a space does not count", "#Word\n# Guide\nssh", "Guide", "ssh"},
        {"leading signs dropped and trimmed, CR removed", "text\n#  Spaced  Title \r\nssh", "Spaced  Title", "ssh"},
        {"a heading of only \"# \" is empty", "# \nssh", "", "ssh"},
        {"the first matching line, trimmed, in its own case", "# T\nfirst\n \t SSH here  \r\nssh again", "T",
         "SSH here"},
        {"a 300-byte line: 240 bytes and an ellipsis", long_line, "p.md", long_line.substr(0, 240) + "…"},
        {"a 240-byte line stays whole", exact_line, "p.md", exact_line},
        {"the cut ends on a whole character", accented, "p.md", accented_cut + "…"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        test_support::TempDir dir;
        // The page has the same name in all cases, so "p.md" as an expected title means that the
        // path was used.
        docs_write_tree(dir.path(), {{"p.md", test.contents}});
        auto hits = docs::search_docs(dir.path(), "ssh", 10).value();
        // Must stop the test here, because the lines below index the first hit.
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].title, test.title);
        EXPECT_EQ(hits[0].snippet, test.snippet);
    }
}

// Pages a.md to k.md score 1 and l.md scores 2. By path l.md is the last of the twelve, so a limit
// applied before the sort by score would lose the best hit.
TEST_F(DocsSearchTest, LimitCutsAfterTheSort) {
    DocsFiles files;
    for (int i = 0; i < 12; ++i)
        files[std::string(1, static_cast<char>('a' + i)) + ".md"] = i == 11 ? "ssh keys" : "ssh";
    docs_write_tree(m_dir.path(), files);
    // Zero is a real limit and gives no hits; it does not stand for "no limit".
    EXPECT_TRUE(docs::search_docs(m_dir.path(), "ssh keys", 0).value().empty());
    auto ten = docs::search_docs(m_dir.path(), "ssh keys", 10).value();
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_EQ(ten[0].path, "l.md");
    // l.md takes the first place and the nine left go to a.md up to i.md, so j.md and k.md are
    // cut.
    EXPECT_EQ(ten[9].path, "i.md");
    // This limit does not fit a signed 32-bit integer; a conversion to one would turn it negative
    // instead of giving all twelve pages.
    EXPECT_EQ(docs::search_docs(m_dir.path(), "ssh keys", 4'000'000'000u).value().size(), 12u);
}

// The query is checked before the folder: a blank query on a missing folder succeeds with no hits,
// while a real query on the same folder is an error.
TEST(DocsSearchFolder, BlankQueriesNeverLookAndAMissingFolderIsRefused) {
    test_support::TempDir dir;
    const fs::path missing = dir.path() / "missing";
    const fs::path file = dir.path() / "file";
    // The file holds the searched word, so treating the path as a page would show up as a hit
    // instead of the refusal.
    std::ofstream(file) << "ssh";
    // The last query is a no-break space and an ideographic space, so blank is meant in the
    // Unicode sense, not the ASCII one.
    for (const char* query : {"", "   ", "\t\n", "\u00a0\u3000"}) {
        SCOPED_TRACE(query);
        EXPECT_TRUE(docs::search_docs(missing, query, 10).value().empty());
    }
    // A path that exists but is not a folder gets the same answer as one that does not exist.
    for (const fs::path& folder : {missing, file}) {
        SCOPED_TRACE(folder.string());
        auto refused = docs::search_docs(folder, "ssh", 10);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, "VALIDATION");
        EXPECT_EQ(refused.error().message, "Documentation directory is unavailable.");
    }
}

// Three links could make the walk repeat itself or leave the tree. Each page is expected once, so
// a folder already walked must be recognised under another name, and a page behind a link is
// reported by the path through that link, not by its real place.
TEST_F(DocsSearchTest, LinksToFoldersAreFollowedAndCyclesEnd) {
    test_support::TempDir outside;
    docs_write_tree(outside.path(), {{"o.md", "ssh outside"}});
    docs_write_tree(m_dir.path(), {{"top.md", "ssh"}, {"a/b/deep.md", "ssh"}});
    fs::create_directory_symlink(outside.path(), m_dir.path() / "linked");
    // A relative link target is resolved from the folder that holds the link, here a/b, so two
    // steps up is the root.
    fs::create_directory_symlink("../..", m_dir.path() / "a/b/up"); // back to the root
    fs::create_directory_symlink(".", m_dir.path() / "a/self");
    fs::create_symlink("nowhere.md", m_dir.path() / "gone.md"); // broken: neither folder nor page
    // The limit is far above the three expected hits, so a page listed twice would appear in the
    // result and not be cut off.
    auto hits = docs::search_docs(m_dir.path(), "ssh", 100);
    ASSERT_TRUE(hits.has_value()) << hits.error().message;
    EXPECT_EQ(docs_ranked(*hits), (std::vector<std::pair<std::string, std::uint32_t>>{
                                      {"a/b/deep.md", 1}, {"linked/o.md", 1}, {"top.md", 1}}));

    // The same tree walked from inside the cycle: the root is reached through the link, once.
    hits = docs::search_docs(m_dir.path() / "a", "ssh", 100);
    ASSERT_TRUE(hits.has_value()) << hits.error().message;
    EXPECT_EQ(docs_ranked(*hits), (std::vector<std::pair<std::string, std::uint32_t>>{
                                      {"b/deep.md", 1}, {"b/up/linked/o.md", 1}, {"b/up/top.md", 1}}));
}

// Set in the run of this test program as nobody: the tree with the locked folder to search.
constexpr const char* docs_locked_tree_variable = "HARBREK_TEST_LOCKED_DOCS_TREE";

// Unlike a missing folder, one that is found but cannot be read gives "Could not read docs.",
// under the same code. The function returns void because ASSERT macros need that, and a failed
// ASSERT leaves this function, not the calling test.
void docs_expect_refused(const fs::path& root) {
    auto refused = docs::search_docs(root, "ssh", 10);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "VALIDATION");
    EXPECT_EQ(refused.error().message, "Could not read docs.");
}

// Root reads every folder: this test runs again in this program as nobody, for whom the tree is
// readable but the locked folder. The program runs from a copy in a folder of its own, since
// nobody may not reach the build folder.
void docs_expect_refused_as_nobody(const fs::path& root) {
    // Another user needs read and search rights on the root itself; without them the refusal would
    // come from the root and not from the locked folder.
    fs::permissions(root, fs::perms(0755));
    test_support::TempDir program_dir;
    fs::permissions(program_dir.path(), fs::perms(0755));
    const fs::path program = program_dir.path() / "docs_search_test";
    // /proc/self/exe is a link to the running program; reading it gives the real file to copy.
    fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
    fs::permissions(program, fs::perms(0755));
    // The filter is built from the running test's own names, so the second run takes this same
    // test and no other.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Clearing the supplementary groups matters as much as the user change, since groups kept from
    // root could still grant access. The variable added to the environment sends the second run
    // into the short branch of the test, which searches the given tree and does not start a
    // further run.
    auto run = process::run_blocking(
        {.argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", program.string(),
                  std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
         .environment = process::inherited_environment({{docs_locked_tree_variable, root.string()}})});
    ASSERT_TRUE(run) << run.error().message;
    // Success of the exit status is not enough, because a filter that matches no test can also end
    // with success. The summary line shows that one test really ran.
    EXPECT_TRUE(run->status.success() && run->out.find("[  PASSED  ] 1 test.") != std::string::npos)
        << run->out << run->err;
}

TEST_F(DocsSearchTest, AnUnreadableFolderFailsTheWholeSearch) {
    // In the second run the tree already exists and belongs to the first run, so this branch
    // searches it and leaves its files and permissions alone.
    if (const char* tree = std::getenv(docs_locked_tree_variable)) {
        docs_expect_refused(tree);
        return;
    }
    // top.md is readable and matches, yet the expected answer is an error: a folder that cannot be
    // read is not skipped in favour of partial results.
    docs_write_tree(m_dir.path(), {{"top.md", "ssh"}, {"locked/x.md", "ssh"}});
    fs::permissions(m_dir.path() / "locked", fs::perms::none);
    // Permission bits do not stop root from listing a folder, so a direct check under root would
    // find the page in locked instead of being refused.
    if (::geteuid() == 0)
        docs_expect_refused_as_nobody(m_dir.path());
    else
        docs_expect_refused(m_dir.path());
    // Gives the owner access again, since an ordinary user cannot list or empty a folder without
    // permissions. A failed ASSERT in the helpers returns to this test, so this line still runs.
    fs::permissions(m_dir.path() / "locked", fs::perms::owner_all);
}

// The text form leaves the score out and puts titles and snippets in unescaped, so the title "*x*"
// inside the bold marks reads "***x***". The JSON form carries the score as well, with fields in
// the order path, title, snippet, score.
TEST(DocsSearchRendering, FormatHitsAndJson) {
    EXPECT_EQ(docs::format_hits({}), "No matching Harbrek AI docs found for this query.");
    const std::vector<DocSearchHit> hits = {{"p.md", "T", "s", 2}, {"a/q.md", "*x*", "`y`", 1}};
    EXPECT_EQ(docs::format_hits(std::span(hits).first(1)), "Matching documentation:\n- **T** (`p.md`) — s\n");
    EXPECT_EQ(docs::format_hits(hits), "Matching documentation:\n- **T** (`p.md`) — s\n- ***x*** (`a/q.md`) — `y`\n");
    EXPECT_EQ(json::write(json::encode(hits)), R"([{"path":"p.md","title":"T","snippet":"s","score":2},)"
                                               R"({"path":"a/q.md","title":"*x*","snippet":"`y`","score":1}])");
}

// This search is given no folder and uses the one from documentation_folder(), whose path keeps
// its ".." step unresolved.
TEST(DocsSearchShipped, TheBuildsFolderHoldsThePlanCardPage) {
    EXPECT_TRUE(docs::documentation_folder().string().ends_with("/../docs/ai"));
    auto hits = docs::search_docs("plan card", 10);
    ASSERT_TRUE(hits.has_value()) << hits.error().message;
    // The page is looked up by path anywhere among the hits, so other pages may rank before it as
    // long as it stays within the ten.
    auto page = std::ranges::find(*hits, "plan-cards.md", &DocSearchHit::path);
    ASSERT_NE(page, hits->end());
    EXPECT_EQ(page->title, "Plan cards and approval");
    // One point for "plan" and one for "card", which is found as a substring of "cards" too.
    EXPECT_EQ(page->score, 2u);
}

} // namespace
