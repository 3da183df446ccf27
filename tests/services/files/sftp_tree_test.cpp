// SFTP tree operations against a real sshd: trees round-trip byte for byte, the limits hold, links
// are followed on copy and removed alone on delete, and special local files are skipped.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "runtime/runtime.h"
#include "services/files/sftp_tree.h"
#include "services/sftp/sftp_test_host.h"
#include "support/files.h"
#include "support/secret_service.h"

namespace {

using test_support::read_file;
using test_support::write_file;

namespace fs = std::filesystem;
using services::files::FileEndpoint;
using services::files::TransferCounts;
using services::files::TransferRequest;
using services::sftp::SftpConnection;
using test_support::run_program;

// The seed is fixed, so every run gets the same bytes and a failure can be repeated. The cast
// keeps the low eight bits of each generated number, which gives bytes of every value, zeros and
// line ends among them.
std::string random_bytes(std::size_t size) {
    std::mt19937_64 generator(20240611);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// sha256sum prints the digest, a blank and then the file name. Cutting at the first blank leaves
// the digest alone, so files at different paths can be compared.
std::string sha256(const fs::path& path) {
    const auto output = run_program({"sha256sum", path.string()}).out;
    return output.substr(0, output.find(' '));
}

// The paths from remote() lie on this machine's own file system, so the tests prepare and inspect
// the server's side with plain file calls and use SFTP only for the operation under test.
class SftpTreeTest : public test_support::SftpHostTest {
protected:
    fs::path local(const std::string& relative) const { return m_local.path() / relative; }

    // The fields are filled by position, so a change to the order of FileEndpoint's members has to
    // be carried over here and in local_endpoint.
    FileEndpoint sftp_endpoint(std::string path) const {
        return {"sftp",       std::move(path), m_host_id,   std::string(test_support::TestSshd::password),
                std::nullopt, std::nullopt,    std::nullopt};
    }
    static FileEndpoint local_endpoint(std::string path) {
        return {"local", std::move(path), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    }

    // The full source paths travel in the items, so the local endpoint's own path stays empty.
    // Every item is labelled "file", even when the source is a folder; the folder tests below pass
    // all the same, so an upload goes by what it finds on disk and not by this label.
    Result<TransferCounts> upload(const std::vector<fs::path>& sources, const std::string& remote_folder) {
        TransferRequest request{local_endpoint(""), {}, sftp_endpoint(remote_folder)};
        for (const auto& source : sources)
            request.items.push_back({source.string(), source.filename().string(), "file"});
        return runtime::block_on(services::files::upload_local_to_sftp(m_db.pool(), m_store, std::move(request)));
    }

    // The name is what the copy is called below local_folder, and may differ from the last part of
    // remote_path.
    Result<TransferCounts> download(const std::string& remote_path, std::string name, std::string kind,
                                    const fs::path& local_folder) {
        TransferRequest request{sftp_endpoint("/"),
                                {{remote_path, std::move(name), std::move(kind)}},
                                local_endpoint(local_folder.string())};
        return runtime::block_on(services::files::download_sftp_to_local(m_db.pool(), m_store, std::move(request)));
    }

    Result<void> remove(const std::string& remote_path, std::string kind) {
        // The lambda captures path and kind by value, so it holds its own copies and does not
        // depend on this call's parameters.
        auto work = [=](SftpConnection& connection) {
            return services::files::delete_sftp_path(connection, remote_path, kind, 0);
        };
        return on_host(work);
    }

    // diff exits with 0 only when it finds no difference. Checking its output as well puts the
    // differing files into the test's failure message. It follows links by default, so a link and
    // a regular file with the same content count as equal; a test that cares must check for links
    // itself.
    bool same_tree(const fs::path& a, const fs::path& b) {
        auto compared = run_program({"diff", "-r", a.string(), b.string()});
        EXPECT_EQ(compared.out, "");
        return compared.status == 0;
    }

    test_support::TempDir m_local;
};

TEST_F(SftpTreeTest, TreesRoundTripByteForByte) {
    write_file(local("tree/top.txt"), "top level\n");
    write_file(local("tree/one/one.txt"), "level one\n");
    // The size is 5,243,003 bytes: with read requests of 32 KiB that makes 160 full ones and a
    // last short one of 123 bytes.
    write_file(local("tree/one/two/big.bin"), random_bytes(5 * 1024 * 1024 + 123));
    write_file(local("tree/one/two/three/deep.txt"), std::string(200000, 'd'));
    // Sizes at the edges of the read requests: none, and exactly two of them.
    write_file(local("tree/one/empty.txt"), "");
    write_file(local("tree/one/two/exact.bin"), random_bytes(64 * 1024));
    fs::create_directories(local("tree/empty"));
    fs::create_symlink(local("tree/top.txt"), local("tree/link-to-top"));

    // The destination folder does not exist yet: it is made and not counted.
    auto uploaded = upload({local("tree")}, " " + remote("up/here") + " ");
    ASSERT_TRUE(uploaded) << uploaded.error().message;
    // The seven files are top.txt, one.txt, big.bin, deep.txt, empty.txt, exact.bin and the link,
    // which is copied as a file. The five folders are tree, one, two, three and empty. Nothing is
    // skipped, and the new folders up and here are left out of the count.
    EXPECT_EQ(*uploaded, (TransferCounts{7, 5, 0}));
    EXPECT_TRUE(same_tree(local("tree"), remote("up/here/tree")));
    // The tree comparison above cannot see this, as diff reads through links: the copy must be a
    // regular file with the target's content.
    EXPECT_FALSE(fs::is_symlink(remote("up/here/tree/link-to-top")));
    EXPECT_EQ(sha256(remote("up/here/tree/one/two/big.bin")), sha256(local("tree/one/two/big.bin")));

    // The name is trimmed, so the tree arrives as back/in/copy, and the missing parents back and
    // in are made on the way.
    auto downloaded = download(remote("up/here/tree"), " copy ", "directory", local("back/in"));
    ASSERT_TRUE(downloaded) << downloaded.error().message;
    EXPECT_EQ(*downloaded, (TransferCounts{7, 5, 0}));
    EXPECT_TRUE(same_tree(remote("up/here/tree"), local("back/in/copy")));
    EXPECT_TRUE(same_tree(local("tree"), local("back/in/copy")));
    EXPECT_EQ(sha256(local("back/in/copy/one/two/big.bin")), sha256(local("tree/one/two/big.bin")));

    // A second upload replaces the file in place.
    write_file(local("tree/top.txt"), "changed\n");
    // The new text is 8 bytes and the old one 10, so a write that did not cut the file down first
    // would leave two old bytes at the end.
    ASSERT_TRUE(upload({local("tree/top.txt")}, remote("up/here/tree")));
    EXPECT_TRUE(same_tree(local("tree/top.txt"), remote("up/here/tree/top.txt")));
}

TEST_F(SftpTreeTest, DownloadFollowsRemoteLinks) {
    write_file(remote("src/data.txt"), "data");
    fs::create_symlink(remote("src"), remote("folder-link"));
    fs::create_symlink(remote("src/data.txt"), remote("file-link"));
    fs::create_symlink(remote("nowhere"), remote("dangling"));
    // The counts are one file and one folder, the linked folder itself. It arrives under the given
    // name as a real folder holding data.txt.
    ASSERT_EQ(*download(remote("folder-link"), "as-folder", "symlink", local("in")), (TransferCounts{1, 1, 0}));
    EXPECT_TRUE(same_tree(remote("src"), local("in/as-folder")));
    // A link to a file gives one file and no folder. The same kind "symlink" leads to both
    // outcomes, so what the link points to decides.
    ASSERT_EQ(*download(remote("file-link"), "as-file", "symlink", local("in")), (TransferCounts{1, 0, 0}));
    auto dangling = download(remote("dangling"), "x", "symlink", local("in"));
    ASSERT_FALSE(dangling);
    // Only the start of the message is compared, because the reason after the colon comes from the
    // failed request.
    EXPECT_TRUE(dangling.error().message.starts_with("Could not open " + remote("dangling") + ": "));
}

TEST_F(SftpTreeTest, UploadStopsThirtyThreeLevelsDownKeepingWhatCameBefore) {
    fs::path deepest = local("deep/l0");
    // The chain is l0 with l1 to l33 nested below it, and the file sits in l33, one level past the
    // last one that is copied.
    for (int level = 1; level <= 33; ++level)
        deepest /= "l" + std::to_string(level);
    write_file(deepest / "too-deep.txt", "x");

    auto uploaded = upload({local("deep/l0")}, remote("out"));
    ASSERT_FALSE(uploaded);
    EXPECT_EQ(uploaded.error(), AppError::validation("That folder is nested too deeply to copy."));
    // Folders made before the limit was met stay on the server: l32 is there, and l33 was refused
    // before it was created. Nothing is rolled back.
    fs::path level32 = remote("out/l0");
    for (int level = 1; level <= 32; ++level)
        level32 /= "l" + std::to_string(level);
    EXPECT_TRUE(fs::is_directory(level32));
    EXPECT_FALSE(fs::exists(level32 / "l33"));
}

TEST_F(SftpTreeTest, AFolderOfMoreThanFiveThousandEntriesIsNeitherCopiedNorDeleted) {
    fs::create_directories(remote("crowded"));
    // 5001 entries is the smallest count above the limit named in the test.
    for (int i = 0; i < 5001; ++i)
        std::ofstream(remote("crowded/f" + std::to_string(i))) << 'x';
    open_up(remote("crowded"));

    auto downloaded = download(remote("crowded"), "crowded", "directory", local("in"));
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(),
              AppError::validation(remote("crowded") + " has too many entries to copy in one transfer."));

    auto deleted = remove(remote("crowded"), "directory");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(),
              AppError::validation(remote("crowded") + " has too many entries to delete in one step."));
    // A default-built iterator marks the end, so the distance is the number of entries left. All
    // 5001 must still be there, which means the count is checked before the first removal and a
    // refused delete is not half done.
    EXPECT_EQ(std::distance(fs::directory_iterator(remote("crowded")), fs::directory_iterator()), 5001);
}

TEST_F(SftpTreeTest, DeleteRemovesTreesAndLinksButNotWhatLinksPointTo) {
    write_file(remote("target/keep.txt"), "keep");
    write_file(remote("doomed/a/b/c.txt"), "c");
    fs::create_directories(remote("doomed/empty"));
    fs::create_symlink(remote("target"), remote("doomed/inner-link"));
    fs::create_symlink(remote("target"), remote("link-to-target"));
    open_up(m_remote.path());

    // Deleting a link removes the link alone, even though it leads to a folder with content.
    ASSERT_TRUE(remove(remote("link-to-target"), "symlink"));
    // symlink_status looks at the link itself. Plain exists would follow it and also report false
    // for a link left behind with its target gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(remote("link-to-target"))));
    ASSERT_TRUE(remove(remote("doomed"), "directory"));
    EXPECT_FALSE(fs::exists(remote("doomed")));
    // Both the link deleted by itself and the one inside doomed led to this folder, so this check
    // covers the two ways a delete could have followed a link.
    EXPECT_TRUE(fs::is_regular_file(remote("target/keep.txt")));

    auto missing = remove(remote("missing"), "file");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("Could not remove " + remote("missing") + ": "));
    // The kind selects the first request: "file" goes straight to the removal, while "dir", like
    // "directory", lists the folder first. A missing path therefore fails with a different message
    // for each.
    auto missing_folder = remove(remote("missing"), "dir");
    ASSERT_FALSE(missing_folder);
    EXPECT_TRUE(missing_folder.error().message.starts_with("Could not list " + remote("missing") + ": "));
}

TEST_F(SftpTreeTest, SpecialLocalFilesAreSkippedNotOpened) {
    write_file(local("with-pipe/file.txt"), "content");
    // Opening a FIFO for reading normally blocks until something opens it for writing, so an
    // upload that tried to read it would hang here.
    ASSERT_EQ(::mkfifo(local("with-pipe/pipe").c_str(), 0600), 0);
    auto uploaded = upload({local("with-pipe")}, remote("out"));
    ASSERT_TRUE(uploaded) << uploaded.error().message;
    // One file, one folder and one skipped entry, the pipe. Skipping it does not make the upload
    // fail.
    EXPECT_EQ(*uploaded, (TransferCounts{1, 1, 1}));
    EXPECT_TRUE(fs::is_regular_file(remote("out/with-pipe/file.txt")));
    EXPECT_FALSE(fs::exists(remote("out/with-pipe/pipe")));
}

// A server whose listings show the file "bait" under a name of its choosing: the relay in
// sftp_renaming_server.py in front of the system's sftp-server, which then acts on what is asked.
class HostileListingTest : public SftpTreeTest {
protected:
    // The relay is copied from beside this source file into a folder opened to all users, so the
    // server can reach it whichever account it runs under. sshd is restarted here, before the test
    // body opens its first connection.
    HostileListingTest() {
        fs::permissions(m_server_side.path(), fs::perms::all);
        const fs::path relay = m_server_side.path() / "sftp_renaming_server.py";
        fs::copy_file(fs::path(__FILE__).parent_path() / "sftp_renaming_server.py", relay);
        m_sshd.restart_with_sftp_subsystem("/usr/bin/python3 " + relay.string() + " " + m_names.string());
    }

    // The first line is the real name on disk and the second the name to show for it. The test
    // calls this again between deletes without restarting the server.
    void list_bait_as(const std::string& shown) {
        write_file(m_names, "bait\n" + shown + "\n");
        fs::permissions(m_names, fs::perms::all);
    }

    test_support::TempDir m_server_side;
    // This initialiser uses m_server_side, so it must stay declared after it: members are
    // initialised in the order of their declaration. The path is then ready when the constructor
    // body passes it to the relay.
    fs::path m_names = m_server_side.path() / "names";
};

TEST_F(HostileListingTest, ANameReachingOutsideItsFolderStopsDeleteAndDownloadBeforeItIsUsed) {
    write_file(remote("victim/escape.txt"), "outside");
    write_file(remote("victim/folder/bait"), "bait");
    write_file(remote("victim/folder/plain.txt"), "plain");
    open_up(m_remote.path());
    const AppError not_allowed = AppError::validation("That file name is not allowed.");

    // Seen from victim/folder, both names lead to victim/escape.txt. The second begins with "./",
    // so a check that only looked for a leading ".." would let it through.
    for (const std::string shown : {"../escape.txt", "./../escape.txt"}) {
        SCOPED_TRACE(shown);
        list_bait_as(shown);

        // Without the check the delete sends REMOVE for victim/folder/../escape.txt.
        const auto deleted = remove(remote("victim/folder"), "directory");
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error(), not_allowed);
        EXPECT_EQ(read_file(remote("victim/escape.txt")), "outside");
        EXPECT_TRUE(fs::is_regular_file(remote("victim/folder/bait")));
        // The harmless neighbour must survive as well: a bad name anywhere in the listing stops
        // the delete before any entry of the folder is removed. This also leaves the tree intact
        // for the second name.
        EXPECT_TRUE(fs::is_regular_file(remote("victim/folder/plain.txt")));

        // Without the check the download writes in/escape.txt, beside the target in/folder.
        const auto downloaded = download(remote("victim/folder"), "folder", "directory", local("in/folder"));
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error(), not_allowed);
        EXPECT_FALSE(fs::exists(local("in/escape.txt")));
    }

    // The same server with an honest listing deletes the folder and nothing beside it.
    list_bait_as("bait");
    // This is the counter-check: with the real name shown, the same relay and folder delete
    // normally, so the refusals above came from the names and not from the setup.
    ASSERT_TRUE(remove(remote("victim/folder"), "directory"));
    EXPECT_FALSE(fs::exists(remote("victim/folder")));
    EXPECT_EQ(read_file(remote("victim/escape.txt")), "outside");
}

TEST_F(SftpTreeTest, UploadNamesAndDestinations) {
    // The blanks before and after the name are part of it on disk, and Linux allows them.
    write_file(local("blanks/ spaced.txt "), "s");
    write_file(local("back\\slash"), "b");
    write_file(remote("a-file"), "f");
    open_up(m_remote.path());

    // Names found in a folder are trimmed on the way (typed paths are trimmed anyway).
    auto trimmed = upload({local("blanks")}, remote("names"));
    ASSERT_TRUE(trimmed) << trimmed.error().message;
    EXPECT_TRUE(fs::is_regular_file(remote("names/blanks/spaced.txt")));

    struct Case {
        std::string label;
        fs::path source;
        std::string destination;
        AppError error;
    };
    // A backslash is legal in a local Linux name but refused for the copy. "~/x" is not expanded
    // for the server and so counts as not absolute. For a-file/below the error names a-file, the
    // part that is in the way, and not the whole destination.
    const Case cases[] = {
        {"a backslash", local("back\\slash"), remote("names"), AppError::validation("That file name is not allowed.")},
        {"a relative folder", local("blanks"), "relative/folder",
         AppError::validation("Choose an absolute folder on the server.")},
        {"a home-relative folder", local("blanks"), "~/x",
         AppError::validation("Choose an absolute folder on the server.")},
        {"a file in the way", local("blanks"), remote("a-file/below"),
         AppError::setup(remote("a-file") + " exists and is not a folder.")},
        {"a missing source", local("missing"), remote("names"),
         AppError::setup("Could not read " + local("missing").string() + ": No such file or directory (os error 2)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto uploaded = upload({c.source}, c.destination);
        ASSERT_FALSE(uploaded);
        EXPECT_EQ(uploaded.error(), c.error);
    }

    TransferRequest no_host{local_endpoint(""), {{local("blanks").string(), "x", "file"}}, sftp_endpoint("/")};
    // The request is built with a working host and only the id is then replaced, so everything
    // else in it stays as in the other uploads.
    no_host.destination.host_id = "";
    auto refused = runtime::block_on(services::files::upload_local_to_sftp(m_db.pool(), m_store, no_host));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::validation("Choose a saved server."));
}

} // namespace
