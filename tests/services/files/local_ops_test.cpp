// Local listing, the copy guard and the local-to-local copy on real folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/files/local_ops.h"
#include "services/files/model_json.h"
#include "support/files.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "json/json.h"

namespace {

using test_support::write_file;
using test_support::read_file;

namespace fs = std::filesystem;
using services::files::FileEndpoint;
using services::files::TransferCounts;
using services::files::TransferItem;
using services::files::TransferRequest;
using services::sftp::EntryKind;

// Checks the local side of the file manager on real temporary folders: listing a folder, naming an
// endpoint, guarding a selection and copying between local folders. The guard and the endpoint key
// are pure functions and are tested on tables of literal values. The listing and the copy run
// against trees built on disk, and the copy passes its request through the same guard first. A
// refusal is compared as a whole error, while a finished copy is judged by its counts and by what
// is then on disk.
FileEndpoint local(std::string path) {
    return {"local", std::move(path), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Labels every source a file, even when it is a folder, so the copy has to find out the real kind
// from the disk. The name comes from the last path component, which is empty for a source of "/".
TransferRequest local_copy(std::vector<fs::path> sources, const fs::path& destination) {
    TransferRequest request{local(""), {}, local(destination.string())};
    for (const auto& source : sources)
        request.items.push_back({source.string(), source.filename().string(), "file"});
    return request;
}

// Each test gets its own temporary folder, and path turns a relative name into a path below it.
class LocalFilesTest : public ::testing::Test {
protected:
    fs::path path(const std::string& relative) const { return m_dir.path() / relative; }
    test_support::TempDir m_dir;
};

TEST_F(LocalFilesTest, ListingGivesKindsSizesAndTheEntryOrder) {
    write_file(path("d/zeta.txt"), "12345");
    write_file(path("d/Alpha"), "");
    fs::create_directories(path("d/beta"));
    fs::create_directories(path("d/Docs"));
    // Links are listed as links and not followed, so this one is not reported as a folder and the
    // broken one below is still shown.
    fs::create_symlink(path("d/beta"), path("d/link-to-folder"));
    fs::create_symlink(path("d/nowhere"), path("d/broken"));
    // This name is left out of the result without an error, whereas an FTP listing fails on it.
    write_file(path("d/back\\slash"), "x");
    write_file(path("d/ spaced"), "abc");
    // Unlike in an FTP listing, a pipe is shown here, as a file of size 0.
    ASSERT_EQ(::mkfifo(path("d/pipe").c_str(), 0600), 0);

    // Only the blanks around the requested path are trimmed. The file named " spaced" must keep
    // its leading blank, or its path would no longer lead to it.
    auto listing = services::files::list_local(" " + path("d").string() + " ");
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(listing->path, path("d").string());
    EXPECT_FALSE(listing->truncated);
    const std::string base = path("d").string() + "/";
    // Folders, links and files form groups that sort without regard to case, so beta precedes
    // Docs. The blank in " spaced" sorts before the letters.
    const std::vector<services::sftp::SftpEntry> expected{
        {"beta", base + "beta", EntryKind::Directory, std::nullopt},
        {"Docs", base + "Docs", EntryKind::Directory, std::nullopt},
        {"broken", base + "broken", EntryKind::Symlink, std::nullopt},
        {"link-to-folder", base + "link-to-folder", EntryKind::Symlink, std::nullopt},
        {" spaced", base + " spaced", EntryKind::File, 3},
        {"Alpha", base + "Alpha", EntryKind::File, 0},
        {"pipe", base + "pipe", EntryKind::File, 0},
        {"zeta.txt", base + "zeta.txt", EntryKind::File, 5},
    };
    EXPECT_EQ(listing->entries, expected);
    // Fixes the field names and their order in the JSON, and that an empty list is written as []
    // and not left out.
    EXPECT_EQ(json::write(json::encode(services::files::FileListResponse{"/x", {}, false})),
              R"({"path":"/x","entries":[],"truncated":false})");
}

TEST_F(LocalFilesTest, ListingStopsAtFiveThousandEntries) {
    fs::create_directories(path("many"));
    // Creates f0 to f4999, exactly as many entries as the limit allows, so the result is still
    // complete.
    for (int i = 0; i < 5000; ++i)
        std::ofstream(path("many/f" + std::to_string(i))) << 'x';
    auto full = services::files::list_local(path("many").string());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->entries.size(), 5000u);
    EXPECT_FALSE(full->truncated);

    // Entry 5001 does not make the listing fail; it is cut and flagged. Which entry gets lost is
    // not checked, as a folder is read in no fixed order.
    write_file(path("many/one-more"), "");
    auto cut = services::files::list_local(path("many").string());
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->entries.size(), 5000u);
    EXPECT_TRUE(cut->truncated);
}

TEST_F(LocalFilesTest, ListingRefusesFilesAndMissingFolders) {
    write_file(path("plain.txt"), "x");
    // A file in place of a folder is a validation error with a hint, while a failure reported by
    // the system is a setup error that carries its text and number.
    EXPECT_EQ(services::files::list_local(path("plain.txt").string()).error(),
              AppError::validation(path("plain.txt").string() + " is a file. Open its folder instead."));
    EXPECT_EQ(
        services::files::list_local(path("missing").string()).error(),
        AppError::setup("Could not open " + path("missing").string() + ": No such file or directory (os error 2)"));
}

TEST(EndpointKey, NamesTheEndpoint) {
    struct Case {
        FileEndpoint endpoint;
        std::string expected;
    };
    // Missing parts leave an empty place, as in "sftp:" and "ftp::2121:", and a missing FTP port
    // counts as 21. Address and user are trimmed, so stray blanks do not make a second key for the
    // same server. Kinds match by exact case, and an unknown kind such as SFTP is returned as it
    // stands.
    const Case cases[] = {
        {local("/anything"), "local"},
        {{"sftp", "/", "host_1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "sftp:host_1"},
        {{"sftp", "/", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "sftp:"},
        {{"ftp", "/", std::nullopt, std::nullopt, " files.example ", std::nullopt, " bob "},
         "ftp:files.example:21:bob"},
        {{"ftp", "/", std::nullopt, std::nullopt, std::nullopt, 2121, std::nullopt}, "ftp::2121:"},
        {{"SFTP", "/", "host_1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "SFTP"},
        {{"", "/", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(services::files::endpoint_key(c.endpoint), c.expected);
    }
}

TEST(GuardItems, RefusesEmptySelectionsAndFoldersCopiedIntoThemselves) {
    const FileEndpoint sftp_a{"sftp", "", "a", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const FileEndpoint sftp_b{"sftp", "", "b", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // Takes the endpoint by value, so the shared sftp_a and sftp_b keep their empty path for the
    // other cases.
    auto with_path = [](FileEndpoint endpoint, std::string path) {
        endpoint.path = std::move(path);
        return endpoint;
    };
    const std::string into_itself = "Cannot copy a folder into itself. Open a different destination folder.";
    struct Case {
        std::string label;
        FileEndpoint source;
        std::vector<TransferItem> items;
        FileEndpoint destination;
        std::optional<std::string> refusal;
    };
    // Paths are compared by whole components: /a/bc starts with the text /a/b but lies beside it,
    // so that copy is allowed. Slashes at the end and blanks around a path are dropped first.
    // Equal paths matter only on the same endpoint, so /srv may go to /srv/x on another host. The
    // root contains every path, so it can never be copied within its own endpoint.
    const Case cases[] = {
        {"empty", local(""), {}, local("/x"), "Select at least one file or folder to copy."},
        {"into itself", local(""), {{"/a/b", "b", "directory"}}, local("/a/b"), into_itself},
        {"below itself", local(""), {{"/a/b", "b", "dir"}}, local(" /a/b/c "), into_itself},
        {"sibling with a shared prefix", local(""), {{"/a/b", "b", "directory"}}, local("/a/bc"), std::nullopt},
        {"a file onto its own path", local(""), {{"/a/f", "f", "file"}}, local("/a/f"), into_itself},
        {"a file into its folder", local(""), {{"/a/f", "f", "file"}}, local("/a"), std::nullopt},
        {"trailing slashes", local(""), {{"/a/b//", "b", "directory"}}, local("/a/b/c"), into_itself},
        {"other host", sftp_a, {{"/srv", "srv", "directory"}}, with_path(sftp_b, "/srv/x"), std::nullopt},
        {"same host", sftp_a, {{"/srv", "srv", "directory"}}, with_path(sftp_a, "/srv/x"), into_itself},
        {"the root", sftp_a, {{"/", "/", "directory"}}, with_path(sftp_a, "/elsewhere"), into_itself},
        {"blank is the root", sftp_a, {{" ", "/", "dir"}}, with_path(sftp_a, "/tmp"), into_itself},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto guarded = services::files::guard_items(c.source, c.items, c.destination);
        // A case without a refusal expects success, and the loop goes on because there is no error
        // to compare.
        if (!c.refusal) {
            EXPECT_TRUE(guarded) << guarded.error().message;
            continue;
        }
        ASSERT_FALSE(guarded);
        EXPECT_EQ(guarded.error(), AppError::validation(*c.refusal));
    }
}

TEST_F(LocalFilesTest, CopyCopiesTreesFollowsLinksAndReplacesFiles) {
    write_file(path("src/top/a.txt"), "alpha");
    write_file(path("src/top/sub/deeper/b.txt"), "beta");
    fs::create_directories(path("src/top/empty"));
    write_file(path("src/linked/c.txt"), "gamma");
    // The copy follows this link, so the destination must get a real folder holding c.txt.
    fs::create_symlink(path("src/linked"), path("src/top/folder-link"));
    // A mode that a new file would not usually get shows that the permissions are copied, even
    // onto a file that already exists.
    fs::permissions(path("src/top/a.txt"), fs::perms(0640));
    // The old content is longer than alpha, so a copy that overwrites without truncating would
    // leave its tail behind.
    write_file(path("dst/top/a.txt"), "old content that is longer");
    // Exists only in the destination: the copy merges into the folder and must not remove what the
    // source lacks.
    write_file(path("dst/top/kept.txt"), "kept");

    auto copied = services::files::copy_local_to_local(local_copy({path("src/top")}, path("dst")));
    ASSERT_TRUE(copied) << copied.error().message;
    // Three files are a.txt, b.txt and c.txt. Five folders are top, sub, deeper, empty and the
    // followed folder-link, and nothing is skipped.
    EXPECT_EQ(*copied, (TransferCounts{3, 5, 0}));
    EXPECT_EQ(read_file(path("dst/top/a.txt")), "alpha");
    EXPECT_EQ(fs::status(path("dst/top/a.txt")).permissions(), fs::perms(0640));
    EXPECT_EQ(read_file(path("dst/top/kept.txt")), "kept");
    EXPECT_EQ(read_file(path("dst/top/sub/deeper/b.txt")), "beta");
    EXPECT_TRUE(fs::is_directory(path("dst/top/empty")));
    EXPECT_FALSE(fs::is_symlink(path("dst/top/folder-link")));
    EXPECT_EQ(read_file(path("dst/top/folder-link/c.txt")), "gamma");
}

TEST_F(LocalFilesTest, CopyOntoItselfLeavesTheFileWhole) {
    write_file(path("here/file.txt"), "precious");
    fs::create_directories(path("elsewhere"));
    fs::create_symlink(path("here/file.txt"), path("elsewhere/file.txt"));

    // Source and target are the same file here. Opening the target for writing would truncate it
    // before a byte was read, so the content would be lost.
    auto same_folder = services::files::copy_local_to_local(local_copy({path("here/file.txt")}, path("here")));
    ASSERT_TRUE(same_folder) << same_folder.error().message;
    EXPECT_EQ(read_file(path("here/file.txt")), "precious");

    // The target is a link to the source: the same file under another name.
    auto through_link = services::files::copy_local_to_local(local_copy({path("here/file.txt")}, path("elsewhere")));
    ASSERT_TRUE(through_link) << through_link.error().message;
    EXPECT_EQ(read_file(path("here/file.txt")), "precious");
    // The link has to survive as well; replacing it with a copy would turn one file into two.
    EXPECT_TRUE(fs::is_symlink(path("elsewhere/file.txt")));
}

TEST_F(LocalFilesTest, CopyRefusals) {
    write_file(path("tree/f.txt"), "f");
    // Opening a pipe for reading blocks until a writer appears, so the copy has to check the kind
    // first or this test would hang.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    write_file(path("a-file"), "x");
    struct Case {
        std::string label;
        TransferRequest request;
        AppError error;
    };
    // The pipe is selected directly here, so it fails the copy; inside a folder sent by FTP it
    // only counts as skipped. The source "/" has no last component to name the copy after. The
    // last case fails while making the destination folder, because a plain file already has that
    // name.
    const Case cases[] = {
        {"a named pipe, refused without opening it", local_copy({path("pipe")}, path("out")),
         AppError::setup("Could not copy " + path("pipe").string() +
                         ": the source path is neither a regular file nor a symlink to a regular file")},
        {"a folder into itself", local_copy({path("tree")}, path("tree/inner")),
         AppError::validation("Cannot copy a folder into itself. Open a different destination folder.")},
        {"no file name", local_copy({"/"}, path("out")), AppError::validation("That local path has no file name.")},
        {"a missing source", local_copy({path("missing")}, path("out")),
         AppError::setup("Could not read " + path("missing").string() + ": No such file or directory (os error 2)")},
        {"a destination that is a file", local_copy({path("tree")}, path("a-file")),
         AppError::setup("Could not create the destination folder: File exists (os error 17)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto copied = services::files::copy_local_to_local(c.request);
        ASSERT_FALSE(copied);
        EXPECT_EQ(copied.error(), c.error);
    }
}

TEST_F(LocalFilesTest, CopyStopsThirtyThreeLevelsDownKeepingWhatWasCopied) {
    fs::path deepest = path("deep/l0");
    // The selected folder l0 is level 0, so the loop puts l33 exactly 33 levels below it, one more
    // than the copy allows.
    for (int level = 1; level <= 33; ++level)
        deepest /= "l" + std::to_string(level);
    write_file(deepest / "too-deep.txt", "x");

    auto copied = services::files::copy_local_to_local(local_copy({path("deep/l0")}, path("out")));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), AppError::validation("That folder is nested too deeply to copy."));
    // Folders are made on the way down and stay after the failure: l32 is there, l33 was never
    // made, and nothing is rolled back.
    fs::path level32 = path("out/l0");
    for (int level = 1; level <= 32; ++level)
        level32 /= "l" + std::to_string(level);
    EXPECT_TRUE(fs::is_directory(level32));
    EXPECT_FALSE(fs::exists(level32 / "l33"));
}

} // namespace
