// Local git state, diff and commit against real repositories in temporary folders, and the
// masking of secrets in what the diff shows.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "services/deploy/git_local.h"
#include "services/deploy/git_local_json.h"
#include "support/git_fixture.h"
#include "json/utf8.h"

namespace {

using test_support::git;
using test_support::make_repository;
using test_support::trimmed_line;
using namespace services::deploy::git_local;
namespace fs = std::filesystem;

// Builds small git repositories under a temporary root, calls the local snapshot, diff and commit
// functions on them, and compares the results with what git itself reports or with fixed texts.
// The snapshot test is driven by a table whose setup functions return the folder to read. The
// others change tracked files after a first commit, so that there is a diff to mask or cut, or a
// change to commit. Refusals are checked by error code and exact message. The JSON test also
// encodes a hand-filled snapshot and decodes it back.
class GitLocalTest : public test_support::GitTest {};

// Main with an upstream (a bare clone) that has two commits HEAD lacks, and one of its own.
fs::path repository_behind_two_ahead_one(const fs::path& root) {
    const auto folder = make_repository(root / "work", 1);
    // The bare clone is taken while the work repository has a single commit, which becomes the
    // common base from which ahead and behind are counted.
    git(root, {"clone", "-q", "--bare", (root / "work").string(), (root / "upstream.git").string()});
    git(folder, {"remote", "add", "origin", (root / "upstream.git").string()});
    // This fetch creates origin/main in the work repository. The next command names it as upstream
    // and would fail without it.
    git(folder, {"fetch", "-q", "origin"});
    git(folder, {"branch", "-q", "--set-upstream-to=origin/main"});
    // The upstream commits are made in a second clone, so the work repository does not have them
    // in its own branch.
    git(root, {"clone", "-q", (root / "upstream.git").string(), (root / "other").string()});
    for (const char* name : {"u1.txt", "u2.txt"}) {
        test_support::write_file(root / "other" / name, "upstream\n");
        git(root / "other", {"add", "-A"});
        git(root / "other", {"commit", "-q", "-m", name});
    }
    git(root / "other", {"push", "-q", "origin", "main"});
    test_support::write_file(folder / "local.txt", "local\n");
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", "local"});
    // Ahead and behind are counted against the local copy of origin/main, which still stands at
    // the common base after the push from the other clone. Without this second fetch the work
    // folder would be one ahead and none behind; with it, one ahead and two behind.
    git(folder, {"fetch", "-q", "origin"});
    return folder;
}

// Each row creates its own subfolder, because all rows share one root within this single test.
// Rows without an upstream expect null for both counts rather than zero, which keeps "nothing to
// compare with" apart from "up to date".
TEST_F(GitLocalTest, SnapshotsOfRealFolders) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> setup;
        bool repository;
        // Holds display text rather than a strict branch name: a repository without commits gives
        // "No commits yet on main" and a detached one "HEAD (no branch)". It is null when the
        // folder is no repository.
        std::optional<std::string> branch;
        bool dirty;
        std::optional<std::int64_t> behind;
        std::optional<std::int64_t> ahead;
        bool revision;
        std::size_t log_entries;
        // Only the leading entries are compared, so a long list needs no full copy here; the field
        // after it gives the full expected length.
        std::vector<std::string> first_changed;
        std::size_t changed;
        std::optional<std::string> note;
    } cases[] = {
        {"a fresh repository",
         [](const fs::path& root) { return make_repository(root / "fresh"); },
         true,
         "No commits yet on main",
         false,
         std::nullopt,
         std::nullopt,
         false,
         0,
         {},
         0,
         std::nullopt},
        {"a branch without upstream and a modified file",
         [](const fs::path& root) {
             // The file is already committed, so rewriting it gives " M": the blank first column
             // says nothing is staged, the second that the work tree differs. That leading blank
             // must survive in the entry.
             const auto folder = make_repository(root / "plain", 2);
             test_support::write_file(folder / "file0.txt", "changed\n");
             return folder;
         },
         true,
         "main",
         true,
         std::nullopt,
         std::nullopt,
         true,
         2,
         {" M file0.txt"},
         1,
         std::nullopt},
        {"an upstream two behind and one ahead",
         repository_behind_two_ahead_one,
         true,
         "main",
         false,
         2,
         1,
         true,
         2,
         {},
         0,
         std::nullopt},
        {"250 untracked files",
         [](const fs::path& root) {
             // Numbering from 1000 keeps the names equally wide, so n1000 to n1249 sort alike as
             // text and as numbers and the first entries are predictable. Of the 250 files the
             // snapshot lists 200, which pins the cap on changed files.
             const auto folder = make_repository(root / "many", 1);
             for (int index = 0; index < 250; ++index)
                 test_support::write_file(folder / ("n" + std::to_string(1000 + index) + ".txt"), "x");
             return folder;
         },
         true,
         "main",
         true,
         std::nullopt,
         std::nullopt,
         true,
         1,
         {"?? n1000.txt", "?? n1001.txt"},
         200,
         std::nullopt},
        {"a detached HEAD",
         [](const fs::path& root) {
             // Of two commits, checking out HEAD~1 leaves one reachable, hence a single log entry.
             const auto folder = make_repository(root / "detached", 2);
             git(folder, {"checkout", "-q", "--detach", "HEAD~1"});
             return folder;
         },
         true,
         "HEAD (no branch)",
         false,
         std::nullopt,
         std::nullopt,
         true,
         1,
         {},
         0,
         std::nullopt},
        {"a plain folder",
         [](const fs::path& root) {
             fs::create_directories(root / "folder");
             return root / "folder";
         },
         false,
         std::nullopt,
         false,
         std::nullopt,
         std::nullopt,
         false,
         0,
         {},
         0,
         "Path is not a Git repository."},
        {"a plain file",
         [](const fs::path& root) {
             // The path exists but is no folder. It gets the same note as a plain folder, not the
             // error given for a path that does not exist.
             test_support::write_file(root / "file", "x");
             return root / "file";
         },
         false,
         std::nullopt,
         false,
         std::nullopt,
         std::nullopt,
         false,
         0,
         {},
         0,
         "Path is not a Git repository."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const auto folder = item.setup(root());
        auto snapshot = read_local_snapshot(folder);
        ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message;
        EXPECT_EQ(snapshot->repository, item.repository);
        EXPECT_EQ(snapshot->branch, item.branch);
        EXPECT_EQ(snapshot->dirty, item.dirty);
        EXPECT_EQ(snapshot->behind, item.behind);
        EXPECT_EQ(snapshot->ahead, item.ahead);
        EXPECT_EQ(snapshot->log.size(), item.log_entries);
        EXPECT_EQ(snapshot->changed_files.size(), item.changed);
        // Bounded by both lengths, so a list that came back too short fails the size check above
        // instead of being read past its end.
        for (std::size_t index = 0; index < item.first_changed.size() && index < snapshot->changed_files.size();
             ++index)
            EXPECT_EQ(snapshot->changed_files[index], item.first_changed[index]);
        EXPECT_EQ(snapshot->note, item.note);
        // Without a commit there is no HEAD to resolve, so the git commands below would fail for a
        // fresh repository or a plain path.
        if (!item.revision) {
            EXPECT_EQ(snapshot->revision, std::nullopt);
            continue;
        }
        EXPECT_EQ(snapshot->revision, trimmed_line(git(folder, {"rev-parse", "HEAD"})));
        EXPECT_EQ(snapshot->log.front(), trimmed_line(git(folder, {"log", "--oneline", "-n1"})));
    }
}

// The commit message is a valid one, so the refusal can only come from the path.
TEST_F(GitLocalTest, MissingPathIsRefusedByEveryFunction) {
    const auto missing = root() / "missing";
    auto snapshot = read_local_snapshot(missing);
    auto diff = read_local_diff(missing, {});
    auto commit = commit_all(missing, "fix");
    for (const AppError* error : {&snapshot.error(), &diff.error(), &commit.error()}) {
        EXPECT_EQ(error->code, std::string("VALIDATION"));
        EXPECT_EQ(error->message, "Local path does not exist.");
    }
}

TEST_F(GitLocalTest, DiffIsCutForDisplayOnACharacterBoundary) {
    const auto folder = make_repository(root() / "repo", 1);
    // "é" is two bytes; the odd line length makes the cut fall inside one character.
    std::string content;
    // A line is 13 bytes: one plus sign, six for the three accented letters and six for the rest.
    // The loop stops after 6154 lines, at 80,002 bytes. In the diff each line gains a leading "+",
    // which makes 14 bytes and over 86,000 in total.
    while (content.size() < 80'000)
        content += "+\xC3\xA9\xC3\xA9\xC3\xA9 line\n";
    test_support::write_file(folder / "file0.txt", content);
    const std::string raw = git(folder, {"diff", "--no-color"});
    // Guards the test itself: if the raw diff fitted the limit, nothing would be cut and the
    // checks below would prove nothing.
    ASSERT_GT(raw.size(), diff_display_limit_bytes);

    auto diff = read_local_diff(folder, {});
    ASSERT_TRUE(diff.has_value()) << diff.error().message;
    ASSERT_TRUE(diff->ends_with(diff_truncated_marker));
    const std::string kept = diff->substr(0, diff->size() - diff_truncated_marker.size());
    EXPECT_LE(kept.size(), diff_display_limit_bytes);
    // A UTF-8 character has at most four bytes, so backing up to a boundary drops three at most. A
    // larger loss would mean that more than the broken character was removed.
    EXPECT_GT(kept.size(), diff_display_limit_bytes - 4);
    // No line here looks like a secret, so masking leaves the text alone and the kept part must
    // equal the start of git's own output byte for byte.
    EXPECT_TRUE(raw.starts_with(kept));
    EXPECT_TRUE(json::is_valid_utf8(kept));
}

TEST_F(GitLocalTest, DiffShowsUnstagedChangesOfTheGivenPathsWithSecretsMasked) {
    const auto folder = make_repository(root() / "repo");
    // Both files are committed before they change, since git diff does not show untracked files.
    // The blank in the name checks that a path reaches git as one argument.
    test_support::write_file(folder / "a b.txt", "old\n");
    test_support::write_file(folder / "other.txt", "old\n");
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", "start"});
    test_support::write_file(folder / "a b.txt", "TOKEN = xyz\nXY=mytokenvalue\nX=mytokenvalue\nplain line\n");
    test_support::write_file(folder / "other.txt", "new\n");

    auto only = read_local_diff(folder, {"a b.txt"});
    ASSERT_TRUE(only.has_value()) << only.error().message;
    // The name and the spacing around the equals sign stay; only the value is replaced.
    EXPECT_NE(only->find("+TOKEN = [REDACTED]\n"), std::string::npos) << *only;
    EXPECT_NE(only->find("+XY=[REDACTED]\n"), std::string::npos);
    // Same value as on the XY line, but after a one-letter name it is left readable. The pair
    // marks the edge of the masking rule.
    EXPECT_NE(only->find("+X=mytokenvalue\n"), std::string::npos);
    // Object hashes in the diff header are hexadecimal and cannot contain these letters, so a hit
    // could only be the leaked value.
    EXPECT_EQ(only->find("xyz"), std::string::npos);
    EXPECT_EQ(only->find("other.txt"), std::string::npos);

    // An empty path list means no filter, not an empty selection.
    auto all = read_local_diff(folder, {});
    ASSERT_TRUE(all.has_value());
    EXPECT_NE(all->find("other.txt"), std::string::npos);

    fs::create_directories(root() / "plain");
    auto plain = read_local_diff(root() / "plain", {});
    ASSERT_TRUE(plain.has_value());
    // Outside a repository the diff is empty and no error, whereas commit_all refuses such a
    // folder.
    EXPECT_EQ(*plain, "");
}

// Absent values are written as null instead of being dropped, so a reader finds the same keys for
// a plain folder and for a repository.
TEST_F(GitLocalTest, SnapshotJsonWritesEveryKeyInOrder) {
    fs::create_directories(root() / "plain");
    auto plain = read_local_snapshot(root() / "plain");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(json::write(json::encode(*plain)),
              R"({"repository":false,"revision":null,"branch":null,"dirty":false,"ahead":null,"behind":null,)"
              R"("log":[],"changedFiles":[],"note":"Path is not a Git repository."})");

    const LocalSnapshot full{.repository = true,
                             .revision = "abc",
                             .branch = "main",
                             .dirty = true,
                             .ahead = 1,
                             .behind = 2,
                             .log = {"abc fix"},
                             .changed_files = {" M a b.txt"}};
    EXPECT_EQ(json::write(json::encode(full)),
              R"({"repository":true,"revision":"abc","branch":"main","dirty":true,"ahead":1,"behind":2,)"
              R"("log":["abc fix"],"changedFiles":[" M a b.txt"],"note":null})");
    // The round trip includes the unset note, which must come back from null as an empty optional.
    EXPECT_EQ(json::decode<LocalSnapshot>(json::parse(json::write(json::encode(full))).value()), full);
}

TEST_F(GitLocalTest, CommitAllCommitsEveryChangeWithTheTrimmedMessage) {
    const auto folder = make_repository(root() / "repo", 1);
    test_support::write_file(folder / "file0.txt", "changed\n");
    test_support::write_file(folder / "new.txt", "new\n");

    // One modified and one untracked file are waiting, so both kinds have to be staged for the
    // status below to be empty.
    auto after = commit_all(folder, "  fix  ");
    ASSERT_TRUE(after.has_value()) << after.error().message;
    EXPECT_EQ(trimmed_line(git(folder, {"log", "-1", "--format=%B"})), "fix");
    EXPECT_EQ(after->revision, trimmed_line(git(folder, {"rev-parse", "HEAD"})));
    EXPECT_FALSE(after->dirty);
    EXPECT_EQ(after->log.size(), 2u);
    EXPECT_EQ(git(folder, {"status", "--short"}), "");

    test_support::write_file(folder / "new.txt", "again\n");
    // With its two blanks the message is 502 characters long and 500 after trimming. It is
    // accepted, so the limit applies to the trimmed text and includes 500 itself.
    const std::string longest(500, 'm');
    auto exact = commit_all(folder, " " + longest + " ");
    ASSERT_TRUE(exact.has_value()) << exact.error().message;
    EXPECT_EQ(trimmed_line(git(folder, {"log", "-1", "--format=%B"})), longest);
}

TEST_F(GitLocalTest, CommitAllRefusals) {
    const auto clean = make_repository(root() / "clean", 1);
    const auto dirty = make_repository(root() / "dirty", 1);
    // Gives this repository something to commit, so the message cases cannot be refused for a
    // clean tree instead.
    test_support::write_file(dirty / "new.txt", "new\n");
    fs::create_directories(root() / "plain");
    // In the length case 500 letters plus one accented letter make 501 characters but 502 bytes.
    // The blank message holds a tab and a newline, which count as blanks too.
    struct Case {
        const char* name;
        fs::path folder;
        std::string message;
        std::string expected;
    } cases[] = {
        {"a clean tree", clean, "fix", "Nothing to commit \u2014 the working tree is clean."},
        {"blanks only", dirty, " \t\n ", "Commit message cannot be empty."},
        {"501 characters", dirty, std::string(500, 'm') + "\u00e9", "Commit message is too long (max 500 characters)."},
        {"a plain folder", root() / "plain", "fix",
         "Local path is not a Git repository. Run `git init` in the project folder first."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        auto result = commit_all(item.folder, item.message);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, std::string("VALIDATION"));
        EXPECT_EQ(result.error().message, item.expected);
    }
    // Nothing was staged by the refused commits.
    EXPECT_EQ(git(dirty, {"status", "--short"}), "?? new.txt\n");
}

} // namespace
