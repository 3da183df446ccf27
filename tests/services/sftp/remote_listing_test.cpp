// Listing remote folders and reading remote files over a real sshd: kinds, sizes, paths, the cap
// and its flag, and the bounded text read with its refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "services/sftp/remote_listing.h"
#include "services/sftp/sftp_test_host.h"

namespace {

namespace fs = std::filesystem;
using services::sftp::EntryKind;
using services::sftp::SftpConnection;
using services::sftp::SftpEntry;

// Both helpers run one service call as on_host's work and carry its outcome out through a captured
// local. The work reports success even when the service call fails, so the expectation on on_host
// covers only the trip to the server, while the failure under test stays in the returned Result.
class RemoteListingTest : public test_support::SftpHostTest {
protected:
    // The path is relative to the served folder. Missing parents are made first because an output
    // stream does not create folders.
    void write(const std::string& relative, const std::string& content) {
        fs::create_directories(fs::path(remote(relative)).parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a test asks the server for the file.
        std::ofstream(remote(relative), std::ios::binary) << content;
    }

    Result<services::sftp::RemoteListing> list(const std::string& path, std::size_t limit) {
        // This error stays in place if the work never runs, so the caller gets a failed Result it
        // can still examine.
        Result<services::sftp::RemoteListing> out = std::unexpected(AppError::setup("not run"));
        auto work = [&](SftpConnection& connection) -> Result<void> {
            out = services::sftp::list_remote(connection, path, limit);
            return {};
        };
        EXPECT_TRUE(on_host(work));
        return out;
    }

    Result<std::string> read(const std::string& path, std::size_t limit) {
        Result<std::string> out = std::unexpected(AppError::setup("not run"));
        auto work = [&](SftpConnection& connection) -> Result<void> {
            out = services::sftp::read_file_on(connection, path, limit);
            return {};
        };
        EXPECT_TRUE(on_host(work));
        return out;
    }
};

TEST_F(RemoteListingTest, EntriesCarryKindsSizesAndJoinedPathsInTheEntryOrder) {
    write("d/zeta.txt", "12345");
    write("d/Alpha", "");
    fs::create_directories(remote("d/beta"));
    fs::create_directories(remote("d/Docs"));
    // The link leads to a folder but is expected as a Symlink without a size, so the kind has to
    // describe the link and not its target.
    fs::create_symlink(remote("d/beta"), remote("d/link"));
    // A pipe is neither folder, link nor regular file. It is expected under File with size 0, the
    // kind for whatever is left over.
    ASSERT_EQ(::mkfifo(remote("d/pipe").c_str(), 0644), 0);

    // The folder is listed with and without a trailing slash, and both must give the same paths,
    // with exactly one slash before the name.
    for (const std::string& listed : {remote("d"), remote("d") + "/"}) {
        SCOPED_TRACE(listed);
        auto listing = list(listed, 5000);
        ASSERT_TRUE(listing) << listing.error().message;
        const std::string base = remote("d") + "/";
        const std::vector<SftpEntry> expected{
            {"beta", base + "beta", EntryKind::Directory, std::nullopt},
            {"Docs", base + "Docs", EntryKind::Directory, std::nullopt},
            {"link", base + "link", EntryKind::Symlink, std::nullopt},
            {"Alpha", base + "Alpha", EntryKind::File, 0},
            {"pipe", base + "pipe", EntryKind::File, 0},
            {"zeta.txt", base + "zeta.txt", EntryKind::File, 5},
        };
        // Comparing whole vectors checks order as well as content. "beta" comes before "Docs"
        // although a capital D has the lower byte value, and the link stands between the folders
        // and the files.
        EXPECT_EQ(listing->entries, expected);
        EXPECT_FALSE(listing->truncated);
    }

    // Joining below the root must give "/etc" and not "//etc".
    auto root = list("/", 5000);
    ASSERT_TRUE(root);
    EXPECT_TRUE(std::ranges::any_of(root->entries, [](const SftpEntry& e) { return e.path == "/etc"; }));
}

TEST_F(RemoteListingTest, TheCapKeepsTheLimitAndSaysSo) {
    fs::create_directories(remote("empty"));
    for (int i = 0; i < 3; ++i)
        write("three/f" + std::to_string(i), "x");
    struct Case {
        std::string folder;
        std::size_t limit;
        std::size_t entries;
        bool truncated;
    };
    // The flag says that entries were left out, not that the limit was reached: three files under
    // a limit of 3 are complete, under 2 one is missing. A limit of 0 is flagged for the folder
    // with files but not for the empty one.
    const Case cases[] = {
        {"empty", 5, 0, false}, {"three", 3, 3, false}, {"three", 2, 2, true},
        {"three", 0, 0, true},  {"empty", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + " limit " + std::to_string(c.limit));
        auto listing = list(remote(c.folder), c.limit);
        ASSERT_TRUE(listing);
        EXPECT_EQ(listing->entries.size(), c.entries);
        EXPECT_EQ(listing->truncated, c.truncated);
    }
    auto missing = list(remote("missing"), 5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "SETUP");
    // Only the start is compared, since the rest of the message is the reason reported for the
    // failure.
    EXPECT_TRUE(missing.error().message.starts_with("Could not list " + remote("missing") + ": "));
}

TEST_F(RemoteListingTest, ReadsSmallTextFilesWhole) {
    write("text.txt", "h\xc3\xa9llo\r\n");
    write("empty.txt", "");
    fs::create_symlink(remote("text.txt"), remote("to-text"));
    struct Case {
        std::string file;
        std::size_t limit;
        std::string text;
    };
    // The limit counts bytes and is inclusive. The text has seven characters, but its accented
    // letter takes two bytes, so it is 8 bytes long and still passes a limit of 8. Reading follows
    // the link, and the line ending comes back unchanged.
    const Case cases[] = {
        {"text.txt", 64000, "h\xc3\xa9llo\r\n"},
        {"text.txt", 8, "h\xc3\xa9llo\r\n"},
        {"to-text", 64000, "h\xc3\xa9llo\r\n"},
        {"empty.txt", 64000, ""},
        {"empty.txt", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " limit " + std::to_string(c.limit));
        auto text = read(remote(c.file), c.limit);
        ASSERT_TRUE(text) << text.error().message;
        EXPECT_EQ(*text, c.text);
    }
}

TEST_F(RemoteListingTest, ReadRefusals) {
    // Five bytes, one more than the limit of 4 in the first case.
    write("text.txt", "hello");
    // The last byte opens a multi-byte UTF-8 sequence that never continues, so the content fails
    // the text check although its size is well within the limit.
    write("latin1.txt", "caf\xe9");
    fs::create_directories(remote("folder"));
    fs::create_symlink(remote("folder"), remote("to-folder"));
    // The target is never created, so opening through this link fails like opening a missing file,
    // while the link to a folder gets the directory refusal under the link's own path.
    fs::create_symlink(remote("nowhere"), remote("dangling"));
    struct Case {
        std::string file;
        std::size_t limit;
        std::string code;
        std::string message; // a prefix for SETUP failures, whose end is the client's text
    };
    const Case cases[] = {
        {"text.txt", 4, "VALIDATION", "File is larger than 4 bytes. Use the terminal for big files."},
        {"text.txt", 0, "VALIDATION", "File is larger than 0 bytes. Use the terminal for big files."},
        {"latin1.txt", 100, "VALIDATION", "File is not valid UTF-8 text."},
        {"folder", 100, "VALIDATION", remote("folder") + " is a directory. Open it from the file list instead."},
        {"to-folder", 100, "VALIDATION", remote("to-folder") + " is a directory. Open it from the file list instead."},
        {"dangling", 100, "SETUP", "Could not open " + remote("dangling") + ": "},
        {"missing", 100, "SETUP", "Could not open " + remote("missing") + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto text = read(remote(c.file), c.limit);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().code, c.code);
        if (c.code == "SETUP")
            EXPECT_TRUE(text.error().message.starts_with(c.message)) << text.error().message;
        else
            EXPECT_EQ(text.error().message, c.message);
    }
}

} // namespace
