// Quoting, and the release commands run by /bin/sh in a temporary root.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "process/run.h"
#include "services/deploy/shell_text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace shell_text = services::deploy::shell_text;

// The command travels as one argv element after -c, so the shell is its sole parser and what the
// tests see is the effect of the quoting. A shell that cannot be started is recorded as a
// non-fatal failure and yields a default RunOutput, so callers still have to check the status
// themselves.
process::RunOutput run_sh(const std::string& command) {
    auto out = process::run_blocking({.argv = {"/bin/sh", "-c", command}});
    EXPECT_TRUE(out) << out.error().message;
    return out ? std::move(*out) : process::RunOutput{};
}

// What the shell makes of a quoted text: printf gets it back as one argument.
std::string round_trip(const std::string& quoted) {
    // The bar in the format marks where each argument ends. If quoting let a text split, printf
    // would reuse the format for the second word: an unquoted a b prints "a|b|" instead of "a b|".
    return run_sh("printf '%s|' " + quoted).out;
}

// Directory iteration has no fixed order, so the names go into a set before they are compared.
// Hidden names are included and subfolders are not entered.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(ShellText, QuotingSurvivesTheShell) {
    EXPECT_EQ(shell_text::shell_quote(""), "''");
    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote is added, and it is reopened: it's becomes 'it'\''s'.
    EXPECT_EQ(shell_text::shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_text::shell_quote("/srv/app"), "'/srv/app'");
    // shell_word leaves a word bare when the shell would take it literally. The glob star forces
    // quotes around the whole word, and an empty word needs '' or it would vanish from the
    // command.
    EXPECT_EQ(shell_text::shell_word("u@h:/srv/app/"), "u@h:/srv/app/");
    EXPECT_EQ(shell_text::shell_word("--exclude=*.pem"), "'--exclude=*.pem'");
    EXPECT_EQ(shell_text::shell_word(""), "''");

    for (const std::string text : {"", "it's", "a b", "$(touch x) `id` \"q\" \\ ;&|*", "''", "naïve\ttab"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(round_trip(shell_text::shell_quote(text)), text + "|");
        EXPECT_EQ(round_trip(shell_text::shell_word(text)), text + "|");
    }
}

class ReleaseCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The blank in the root is deliberate: a command that left the path unquoted would split
        // it into two words and miss the folder.
        m_root = m_temp.path() / "site root";
        fs::create_directories(m_root / "releases");
    }
    fs::path releases() const { return m_root / "releases"; }
    std::string root() const { return m_root.string(); }

    test_support::TempDir m_temp;
    fs::path m_root;
};

TEST_F(ReleaseCommands, PrepareAndActivateSwapTheLink) {
    ASSERT_TRUE(run_sh(shell_text::prepare_command(root(), "rel_1700000000_0000000a")).status.success());
    ASSERT_TRUE(fs::is_directory(releases() / "rel_1700000000_0000000a"));
    ASSERT_TRUE(run_sh(shell_text::activate_command(root(), "rel_1700000000_0000000a")).status.success());
    // read_symlink gives the stored target without resolving it, so this pins the link text itself
    // to the full release path under the root.
    EXPECT_EQ(fs::read_symlink(m_root / "current"), releases() / "rel_1700000000_0000000a");

    // This time `current` already exists and leads to a directory. A plain ln -s onto such a link
    // would create the new link inside the old release instead of replacing it.
    fs::create_directories(releases() / "rel_1700000001_0000000b");
    ASSERT_TRUE(run_sh(shell_text::activate_command(root(), "rel_1700000001_0000000b")).status.success());
    EXPECT_EQ(fs::read_symlink(m_root / "current"), releases() / "rel_1700000001_0000000b");
    // Comparing the whole listing also shows that no temporary link name stays behind after the
    // swap.
    EXPECT_EQ(entries(m_root), (std::set<std::string>{"current", "releases"}));
}

TEST_F(ReleaseCommands, ActivatingAMissingReleaseFailsAndLeavesCurrent) {
    fs::create_directories(releases() / "rel_1700000000_0000000a");
    ASSERT_TRUE(run_sh(shell_text::activate_command(root(), "rel_1700000000_0000000a")).status.success());

    // This release was never created, so activation has to fail before it touches the link that is
    // already live.
    const auto out = run_sh(shell_text::activate_command(root(), "rel_1700000009_0000000f"));
    EXPECT_FALSE(out.status.success());
    EXPECT_EQ(fs::read_symlink(m_root / "current"), releases() / "rel_1700000000_0000000a");
    EXPECT_EQ(entries(m_root), (std::set<std::string>{"current", "releases"}));
}

TEST_F(ReleaseCommands, PruneKeepsTheNewestTheLiveAndWhatIsNotARelease) {
    // Seven releases of one mtime, so only their names can order them; `current` points at the oldest.
    std::vector<std::string> ids;
    // The ids run from rel_1700000010_abcdef00 to rel_1700000016_abcdef06. All have the same
    // width, so name order equals number order.
    for (int i = 0; i < 7; ++i)
        ids.push_back("rel_17000000" + std::to_string(10 + i) + "_abcdef0" + std::to_string(i));
    for (const auto& id : ids)
        fs::create_directories(releases() / id / "assets");
    fs::create_directories(releases() / "a b");
    std::ofstream{releases() / "a b" / "keep.txt"} << "not a release";
    // The times are set after every folder is filled, because creating `assets` inside a release
    // changes that release's own mtime.
    const auto same_time = fs::last_write_time(releases() / ids[0]);
    for (const auto& id : ids)
        fs::last_write_time(releases() / id, same_time);
    ASSERT_TRUE(run_sh(shell_text::activate_command(root(), ids[0])).status.success());

    const auto out = run_sh(shell_text::prune_command(root()));
    ASSERT_TRUE(out.status.success()) << out.err;
    // The five newest names are ids[2] to ids[6]. ids[0] is older but survives as the target of
    // `current`, so ids[1] is the one release removed, and "a b" stays because its name is not a
    // release name.
    EXPECT_EQ(entries(releases()), (std::set<std::string>{ids[0], ids[2], ids[3], ids[4], ids[5], ids[6], "a b"}));
    EXPECT_TRUE(fs::exists(releases() / "a b" / "keep.txt"));
    EXPECT_EQ(fs::read_symlink(m_root / "current"), releases() / ids[0]);

    // Nothing more to remove: a second run changes nothing and still succeeds.
    EXPECT_TRUE(run_sh(shell_text::prune_command(root())).status.success());
    // Six releases and the folder "a b" make seven.
    EXPECT_EQ(entries(releases()).size(), 7u);
}

TEST_F(ReleaseCommands, PruneWithoutCurrentOrReleases) {
    // With an empty releases folder and no `current` link there is nothing to match or to protect,
    // and that must not count as an error.
    EXPECT_TRUE(run_sh(shell_text::prune_command(root())).status.success());
    for (int i = 0; i < 6; ++i)
        fs::create_directories(releases() / ("rel_170000000" + std::to_string(i) + "_0000000" + std::to_string(i)));
    ASSERT_TRUE(run_sh(shell_text::prune_command(root())).status.success());
    // No link protects the oldest of the six here, so it goes and five remain.
    EXPECT_FALSE(fs::exists(releases() / "rel_1700000000_00000000"));
    EXPECT_EQ(entries(releases()).size(), 5u);
}

} // namespace
