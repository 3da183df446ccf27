// The local tree walk of uploads: its two orders, links followed or not, names given by the
// visitor (and entries it leaves out), and failures that end the walk.
#include "services/files/local_tree_walk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using services::files::FollowLinks;
using services::files::LocalEntry;
using services::files::LocalEntryType;
using services::files::LocalWalkOptions;
using services::files::WalkOrder;
using test_support::write_file;

// Records what the walk hands it; can leave out or fail at chosen names.
class RecordingVisitor final : public services::files::LocalTreeVisitor {
public:
    // The depth is stored before the leave-out check, so an entry that is left out still appears
    // in depths. The key is the bare local file name, not the relative path: two entries of the
    // same name in different folders would overwrite each other, so the test trees use distinct
    // names wherever a depth is checked.
    Result<std::optional<std::string>> name(const fs::path& local, std::string_view, std::uint32_t depth) override {
        const std::string name = local.filename().string();
        depths[name] = depth;
        if (name == leave_out)
            return std::nullopt;
        // The returned name becomes a part of the relative path of the entry and of everything
        // below it, while the local path keeps the name on disk.
        return name == rename_from ? rename_to : name;
    }
    // No LocalEntry is passed here, so the key is the file name; it equals the relative path only
    // for entries directly below the start folder. Returning success lets the walk carry on past
    // the entry, which is not added to visited.
    Result<void> unreadable(const fs::path& local, int error_number) override {
        types[local.filename().string()] = "unreadable " + std::to_string(error_number);
        return {};
    }
    Result<void> folder(const LocalEntry& entry) override { return record(entry, "folder"); }
    Result<void> file(const LocalEntry& entry) override { return record(entry, "file"); }
    Result<void> other(const LocalEntry& entry) override { return record(entry, "other"); }
    // The error built here is what the walk returns to its caller. The prefix tells a folder that
    // could not be opened from one that failed while being read.
    AppError folder_unreadable(const fs::path&, const services::files::FolderReadError& error) override {
        return AppError::setup(std::string(error.opening ? "open " : "read ") + std::to_string(error.error_number));
    }

    // The vector keeps the order of the callbacks. The maps are sorted by key, so tests comparing
    // them do not depend on the order in which the system lists a folder.
    std::vector<std::string> visited;
    std::map<std::string, std::string> types;
    std::map<std::string, std::uint32_t> depths;
    // leave_out and rename_from are matched against the local file name, but fail_at against the
    // relative path, which already contains any renames.
    std::string leave_out, rename_from, rename_to, fail_at;

private:
    // The entry is recorded before the failure is returned, so the entry that stops the walk is
    // still the last one in visited.
    Result<void> record(const LocalEntry& entry, std::string type) {
        visited.push_back(entry.relative);
        types[entry.relative] = std::move(type);
        if (entry.relative == fail_at)
            return std::unexpected(AppError::conflict("stopped at " + entry.relative));
        return {};
    }
};

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// temporary folder.
class LocalTreeWalkTest : public ::testing::Test {
protected:
    fs::path at(const std::string& relative) const { return m_dir.path() / relative; }

    test_support::TempDir m_dir;
};

TEST_F(LocalTreeWalkTest, DepthFirstEntersEachFolderAtOnceFolderByFolderFinishesAFolderFirst) {
    write_file(at("tree/a/a1/x.txt"), "x");
    write_file(at("tree/b/b1/y.txt"), "y");
    RecordingVisitor depth_first;
    ASSERT_TRUE(services::files::walk_local_folder(at("tree"), {FollowLinks::No, WalkOrder::DepthFirst}, depth_first));
    RecordingVisitor folder_by_folder;
    ASSERT_TRUE(
        services::files::walk_local_folder(at("tree"), {FollowLinks::No, WalkOrder::FolderByFolder}, folder_by_folder));

    // The system's listing order decides which of a and b comes first; the rest follows from it.
    ASSERT_FALSE(depth_first.visited.empty());
    // The first walk shows which folder is listed first, and p and q carry that over to the second
    // walk, which lists the same unchanged tree. If a comes first, depth first gives a, a/a1,
    // a/a1/x.txt, then the same for b. Folder by folder gives a and b, then b/b1 and its file, and
    // a/a1 and its file last.
    const bool a_first = depth_first.visited.front() == "a";
    const std::string p = a_first ? "a" : "b", q = a_first ? "b" : "a";
    const std::string p_file = a_first ? "a/a1/x.txt" : "b/b1/y.txt", q_file = a_first ? "b/b1/y.txt" : "a/a1/x.txt";
    EXPECT_EQ(depth_first.visited,
              (std::vector<std::string>{p, p + "/" + p + "1", p_file, q, q + "/" + q + "1", q_file}));
    // The folder found last is entered first.
    EXPECT_EQ(folder_by_folder.visited,
              (std::vector<std::string>{p, q, q + "/" + q + "1", q_file, p + "/" + p + "1", p_file}));
    // The start folder is not visited itself, so its children are at depth 1: a is 1, a1 is 2 and
    // x.txt is 3.
    EXPECT_EQ(depth_first.depths["x.txt"], 3u);
}

TEST_F(LocalTreeWalkTest, LinksAreFollowedOrSeenAsLinks) {
    write_file(at("tree/dir/inside.txt"), "i");
    write_file(at("tree/file.txt"), "f");
    fs::create_directory_symlink(at("tree/dir"), at("tree/dir-link"));
    fs::create_symlink(at("tree/file.txt"), at("tree/file-link"));
    // The target is never created, so the link itself can be examined but following it fails with
    // ENOENT.
    fs::create_symlink(at("tree/nowhere"), at("tree/dangling"));
    // A FIFO is neither a regular file nor a folder, and so covers the third kind of callback.
    ASSERT_EQ(::mkfifo(at("tree/pipe").c_str(), 0600), 0);

    RecordingVisitor followed;
    ASSERT_TRUE(services::files::walk_local_folder(at("tree"), {FollowLinks::Yes, WalkOrder::DepthFirst}, followed));
    // With links followed, dir-link counts as a folder and its contents appear a second time under
    // the link's own path. The dangling link has no target to classify, so it reaches unreadable
    // instead of other.
    EXPECT_EQ(followed.types, (std::map<std::string, std::string>{
                                  {"dangling", "unreadable " + std::to_string(ENOENT)},
                                  {"dir", "folder"},
                                  {"dir/inside.txt", "file"},
                                  {"dir-link", "folder"},
                                  {"dir-link/inside.txt", "file"},
                                  {"file-link", "file"},
                                  {"file.txt", "file"},
                                  {"pipe", "other"},
                              }));

    RecordingVisitor not_followed;
    ASSERT_TRUE(
        services::files::walk_local_folder(at("tree"), {FollowLinks::No, WalkOrder::FolderByFolder}, not_followed));
    // Here all three kinds of link are reported as other, the dangling one included, because its
    // target is not needed. Nothing is listed below dir-link.
    EXPECT_EQ(not_followed.types, (std::map<std::string, std::string>{
                                      {"dangling", "other"},
                                      {"dir", "folder"},
                                      {"dir/inside.txt", "file"},
                                      {"dir-link", "other"},
                                      {"file-link", "other"},
                                      {"file.txt", "file"},
                                      {"pipe", "other"},
                                  }));
}

TEST_F(LocalTreeWalkTest, TheVisitorNamesLeavesOutAndStops) {
    write_file(at("tree/keep/one.txt"), "1");
    write_file(at("tree/skip/never.txt"), "n");
    write_file(at("tree/odd/two.txt"), "2");

    // A start entry is visited itself, at the depth given, under the name the visitor gives it.
    RecordingVisitor visitor;
    visitor.leave_out = "skip";
    visitor.rename_from = "odd";
    visitor.rename_to = "even";
    // Unlike walk_local_folder, this call visits the start entry too, so every relative path
    // begins with "tree/".
    ASSERT_TRUE(services::files::walk_local_tree(at("tree"), 5, {}, visitor));
    EXPECT_EQ(visitor.types, (std::map<std::string, std::string>{
                                 {"tree", "folder"},
                                 {"tree/even", "folder"},
                                 {"tree/even/two.txt", "file"},
                                 {"tree/keep", "folder"},
                                 {"tree/keep/one.txt", "file"},
                             }));
    EXPECT_EQ(visitor.depths["tree"], 5u);
    // The count goes on from the given start: tree is 5, the folder named even is 6 and two.txt is
    // 7.
    EXPECT_EQ(visitor.depths["two.txt"], 7u);
    // A folder left out is not entered: nothing below it is even named.
    EXPECT_FALSE(visitor.depths.contains("never.txt"));

    RecordingVisitor stopping;
    stopping.fail_at = "keep";
    // The visitor's own error comes back unchanged. Which siblings were visited before keep
    // depends on the listing order, so the checks look only at the last visit and at what lies
    // below keep.
    const auto stopped = services::files::walk_local_folder(at("tree"), {}, stopping);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), AppError::conflict("stopped at keep"));
    EXPECT_EQ(stopping.visited.back(), "keep");
    EXPECT_FALSE(stopping.types.contains("keep/one.txt"));

    RecordingVisitor missing;
    // A start folder that cannot be opened fails the whole walk through folder_unreadable, whereas
    // a single bad entry inside a folder goes to unreadable and does not end it.
    EXPECT_EQ(services::files::walk_local_folder(at("missing"), {}, missing).error(),
              AppError::setup("open " + std::to_string(ENOENT)));
}

} // namespace
