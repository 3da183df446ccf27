// FTP operations and copies against a real FTP server (pyftpdlib on loopback): login checks,
// listings, new folders, deletes, and uploads and downloads that keep every byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/files/ftp/ftp_copy.h"
#include "services/files/ftp/ftp_operations.h"
#include "support/files.h"
#include "support/ftp_server.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace {

using test_support::write_file;
using test_support::read_file;
using test_support::tree_of;

namespace fs = std::filesystem;
namespace ftp = services::files::ftp;
using services::files::FileEndpoint;
using services::files::TransferCounts;
using services::files::TransferItem;
using services::files::TransferRequest;
using services::sftp::EntryKind;
using services::sftp::SftpEntry;
using test_support::PyFtpServer;

// Bytes a text-mode transfer would change: CR LF, lone CR and LF, NUL and every other value.
std::string binary_content() {
    // These 25 bytes mix the three line endings, so a conversion in either direction changes the
    // content.
    std::string bytes = "line one\r\nline two\nthree\r";
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int value = 0; value < 256; ++value)
        bytes.push_back(static_cast<char>(value));
    // Ending on line breaks also exposes a transfer that trims or completes the last line. The
    // total is 25 + 256 + 4 = 285 bytes.
    return bytes + "\r\n\r\n";
}

// The fields are filled by position: kind, path, host, password, address, port and user name. The
// password comes before the address, and since both are optional strings, a swap would still
// compile.
FileEndpoint ftp_endpoint(const PyFtpServer& server, std::string path, std::string password = PyFtpServer::password) {
    return {"ftp", std::move(path), std::nullopt, std::move(password), "127.0.0.1", server.port(), PyFtpServer::user};
}

// A local endpoint needs only its kind and path; the connection fields stay empty.
FileEndpoint local_endpoint(const fs::path& path) {
    return {"local", path.string(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// GoogleTest builds a new fixture object for each test, so every test gets its own server and
// local folder and no files carry over. Tests prepare and inspect the served files directly on
// disk through remote, while the code under test reaches them over FTP.
class FtpServerTest : public ::testing::Test {
protected:
    ftp::FtpCreds creds(std::string password = PyFtpServer::password) const {
        return {"127.0.0.1", m_server.port(), PyFtpServer::user, std::move(password)};
    }
    // The server's root folder is what clients see as /, so remote("made") is the FTP path /made.
    fs::path remote(const std::string& relative) const { return m_server.root() / relative; }
    fs::path local(const std::string& relative) const { return m_local.path() / relative; }

    PyFtpServer m_server;
    test_support::TempDir m_local;
};

TEST(FtpCreds, FieldsAreTrimmedAndCheckedInOrder) {
    // Takes the fields in the order they are checked and puts them into the different order of
    // FileEndpoint.
    const auto endpoint = [](std::optional<std::string> address, std::optional<std::string> username,
                             std::optional<std::string> password, std::optional<std::uint16_t> port) {
        return FileEndpoint{"ftp", "", std::nullopt, password, address, port, username};
    };
    struct Case {
        FileEndpoint endpoint;
        std::string refusal;
    };
    // The early cases carry later faults as well: the first also lacks a user name and password
    // and has port 0, yet only the address is reported. A blank field counts as missing, and the
    // ideographic space U+3000 counts as blank.
    const Case refused[] = {
        {endpoint(" \t ", std::nullopt, std::nullopt, 0), "Enter the FTP server address."},
        {endpoint(std::nullopt, "u", "p", 21), "Enter the FTP server address."},
        {endpoint("host", "\u3000", std::nullopt, 0), "Enter the FTP username."},
        {endpoint("host", "u", "  ", 0), "Enter the FTP password."},
        {endpoint("host", "u", "p", 0), "FTP port must be between 1 and 65535."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.refusal);
        const auto creds = services::files::ftp_creds(c.endpoint);
        ASSERT_FALSE(creds);
        EXPECT_EQ(creds.error(), AppError::validation(c.refusal));
    }
    // With no port given, the standard FTP port 21 is filled in, unlike an explicit 0, which is
    // refused.
    const auto trimmed = services::files::ftp_creds(endpoint(" host ", " user ", " secret ", std::nullopt));
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->address, "host");
    EXPECT_EQ(trimmed->username, "user");
    EXPECT_EQ(trimmed->password, "secret");
    EXPECT_EQ(trimmed->port, 21);
}

TEST_F(FtpServerTest, ConnectReportsLoginAndConnectionFailures) {
    // The address and user are right, so only the password can cause this failure, and the message
    // has to carry the server's 530 reply.
    const auto wrong = ftp::connect(creds("wrong"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(),
              AppError::setup("FTP login failed for harbrek: Invalid response: [530] Authentication failed."));

    const test_support::ClosedPort closed;
    const std::uint16_t closed_port = closed.port();
    // Nothing listens on this port, so the connection is refused before a login starts. Error 111
    // is the Linux number for a refused connection.
    const auto refused = ftp::connect({"127.0.0.1", closed_port, "u", "p"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::setup("Could not connect to FTP server 127.0.0.1:" +
                                               std::to_string(closed_port) + ": Connection refused (os error 111)"));

    // The password is trimmed before it is sent.
    const auto padded =
        services::files::ftp_creds(ftp_endpoint(m_server, "/", "  " + std::string(PyFtpServer::password) + " "));
    ASSERT_TRUE(padded);
    EXPECT_TRUE(ftp::connect(*padded));
}

TEST_F(FtpServerTest, ListingGivesTheEntryOrderAndLeavesSpecialFilesOut) {
    write_file(remote("zeta.txt"), "12345");
    write_file(remote("Alpha"), "");
    fs::create_directories(remote("beta"));
    fs::create_directories(remote("Docs/inner"));
    fs::create_symlink("zeta.txt", remote("link"));
    // A pipe is neither file, folder nor link, so it must be missing from the entries expected
    // below.
    ASSERT_EQ(::mkfifo(remote("pipe").c_str(), 0600), 0);

    // An empty path means the root, and the result reports the path actually listed.
    const auto listing = ftp::list_directory(creds(), "");
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(listing->path, "/");
    EXPECT_FALSE(listing->truncated);
    // Case is ignored within each group: beta comes before Docs, although by byte value the
    // capital D would sort first.
    const std::vector<SftpEntry> expected{
        {"beta", "/beta", EntryKind::Directory, std::nullopt}, {"Docs", "/Docs", EntryKind::Directory, std::nullopt},
        {"link", "/link", EntryKind::Symlink, std::nullopt},   {"Alpha", "/Alpha", EntryKind::File, 0},
        {"zeta.txt", "/zeta.txt", EntryKind::File, 5},
    };
    EXPECT_EQ(listing->entries, expected);

    // Blanks around the path are trimmed before it is sent, so the entry paths below are built
    // from /Docs.
    const auto inner = ftp::list_directory(creds(), " /Docs ");
    ASSERT_TRUE(inner) << inner.error().message;
    EXPECT_EQ(inner->path, "/Docs");
    EXPECT_EQ(inner->entries, (std::vector<SftpEntry>{{"inner", "/Docs/inner", EntryKind::Directory, std::nullopt}}));

    const auto missing = ftp::list_directory(creds(), "/missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), AppError::setup("Could not open FTP directory /missing: Invalid response: [550] No "
                                               "such file or directory."));

    // One name holding a backslash fails the listing of its folder, because leaving it out would
    // hide the file from the user.
    write_file(remote("odd/back\\slash"), "x");
    const auto odd = ftp::list_directory(creds(), "/odd");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), AppError::validation("That file name is not allowed."));
}

TEST_F(FtpServerTest, NewFoldersAndDeletes) {
    // An empty parent means the root, and the new name is trimmed, so the folder on disk is made
    // without blanks.
    ASSERT_TRUE(ftp::make_directory(creds(), "", " made "));
    EXPECT_TRUE(fs::is_directory(remote("made")));
    // The slash at the end of the parent must not double when the name is joined on.
    ASSERT_TRUE(ftp::make_directory(creds(), "/made/", "child"));
    EXPECT_TRUE(fs::is_directory(remote("made/child")));
    // Creating a folder that already exists is an error here, whereas an upload merges into it.
    // Only the start of the message is compared, as the words after the code are the server's own.
    const auto again = ftp::make_directory(creds(), "/made", "child");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().message.starts_with("Could not create FTP folder /made/child: Invalid response: [550]"))
        << again.error().message;
    // This name would point at the parent folder, so it is refused as a name and not passed on as
    // a path.
    EXPECT_EQ(ftp::make_directory(creds(), "/", "..").error(), AppError::validation("That file name is not allowed."));

    write_file(remote("tree/a.txt"), "a");
    write_file(remote("tree/sub/deeper/b.txt"), "b");
    fs::create_directories(remote("tree/empty"));
    write_file(remote("kept/target.txt"), "stays");
    fs::create_symlink("kept", remote("link-to-kept"));
    // Both dir and directory mark a folder, which is emptied from the bottom up because FTP
    // removes only empty folders. The link is removed as a link: following it would delete
    // kept/target.txt.
    const std::vector<TransferItem> items{{"/tree", "tree", "dir"}, {"/link-to-kept", "link-to-kept", "symlink"}};
    ASSERT_TRUE(ftp::delete_items(creds(), items));
    EXPECT_FALSE(fs::exists(remote("tree")));
    EXPECT_FALSE(fs::is_symlink(remote("link-to-kept")));
    EXPECT_EQ(read_file(remote("kept/target.txt")), "stays");

    // The items are handled in order and the first failure ends the call, so /kept must survive
    // although it is a valid folder to delete.
    const auto missing = ftp::delete_items(creds(), {{"/nothing", "nothing", "file"}, {"/kept", "kept", "directory"}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("Could not remove FTP file /nothing: Invalid response: [550]"))
        << missing.error().message;
    EXPECT_TRUE(fs::exists(remote("kept/target.txt")));
}

TEST_F(FtpServerTest, UploadAndDownloadKeepEveryByte) {
    write_file(local("top/data.bin"), binary_content());
    write_file(local("top/sub/notes.txt"), "notes\r\n");
    fs::create_directories(local("top/empty"));
    // A pipe has no writer here, so opening it for reading would block the upload.
    ASSERT_EQ(::mkfifo(local("top/pipe").c_str(), 0600), 0);
    // An upload does not create its destination folder, as the last request of this test shows, so
    // it has to exist beforehand.
    fs::create_directories(remote("in"));

    TransferRequest upload{
        local_endpoint(""), {{local("top").string(), "top", "directory"}}, ftp_endpoint(m_server, " /in ")};
    // The counts are files, folders and skipped items. The two files are data.bin and notes.txt;
    // the three folders are top, sub and empty, so the selected folder itself is counted.
    const auto sent = runtime::block_on(services::files::upload_local_to_ftp(upload));
    ASSERT_TRUE(sent) << sent.error().message;
    // The pipe is not opened: it counts as skipped.
    EXPECT_EQ(*sent, (TransferCounts{2, 3, 1}));
    EXPECT_EQ(read_file(remote("in/top/data.bin")), binary_content());
    EXPECT_EQ(read_file(remote("in/top/sub/notes.txt")), "notes\r\n");
    EXPECT_TRUE(fs::is_directory(remote("in/top/empty")));

    // Uploading again merges into the existing folders, which still count.
    const auto again = runtime::block_on(services::files::upload_local_to_ftp(upload));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, (TransferCounts{2, 3, 1}));

    // The item name is trimmed before it becomes a local folder name, and the local destination
    // does not exist yet, so the download has to make it.
    TransferRequest download{
        ftp_endpoint(m_server, ""), {{"/in/top", " top ", "directory"}}, local_endpoint(local("back/deeper"))};
    const auto fetched = runtime::block_on(services::files::download_ftp_to_local(download));
    ASSERT_TRUE(fetched) << fetched.error().message;
    // Nothing is skipped on the way back, because the pipe never reached the server.
    EXPECT_EQ(*fetched, (TransferCounts{2, 3, 0}));
    // The source still holds the pipe that was never copied, so it has to go before the two trees
    // can be equal.
    fs::remove(local("top/pipe"));
    EXPECT_EQ(tree_of(local("back/deeper/top")), tree_of(local("top")));

    TransferRequest nowhere{local_endpoint(""),
                            {{local("top/sub/notes.txt").string(), "notes.txt", "file"}},
                            ftp_endpoint(m_server, "/no/such/folder")};
    // The missing folder surfaces only when the file is stored, so the error names the full target
    // path and not the folder.
    const auto failed = runtime::block_on(services::files::upload_local_to_ftp(nowhere));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("Could not upload /no/such/folder/notes.txt: Invalid response: "
                                                   "[550]"))
        << failed.error().message;
}

TEST_F(FtpServerTest, DownloadedLinksAreProbedWithAListing) {
    write_file(remote("real/file.txt"), "through a link");
    write_file(remote("real/folder/inside.txt"), "inside");
    fs::create_symlink("real/file.txt", remote("file-link"));
    fs::create_symlink("real/folder", remote("folder-link"));

    // The entry kind symlink does not tell whether the target is a file or a folder, so both sorts
    // of link are requested here.
    TransferRequest download{ftp_endpoint(m_server, "/"),
                             {{"/file-link", "file-link", "symlink"}, {"/folder-link", "folder-link", "symlink"}},
                             local_endpoint(local("out"))};
    const auto fetched = runtime::block_on(services::files::download_ftp_to_local(download));
    ASSERT_TRUE(fetched) << fetched.error().message;
    // The link to a file counts as a file. The link to a folder counts as a folder and adds the
    // file inside it: two files and one folder.
    EXPECT_EQ(*fetched, (TransferCounts{2, 1, 0}));
    // The copies take the names of the links, not those of their targets, and hold real content.
    EXPECT_EQ(read_file(local("out/file-link")), "through a link");
    EXPECT_EQ(read_file(local("out/folder-link/inside.txt")), "inside");
}

TEST_F(FtpServerTest, ADownloadMakesItsLocalFolderBeforeLoggingIn) {
    // The wrong password makes the login fail on purpose. What is left on disk then shows the
    // order of the steps: a failed download can leave an empty destination folder behind.
    const auto refused = ftp::download_items(creds("wrong"), {{"/x", "x", "file"}}, local("made/first"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("FTP login failed for harbrek: "));
    EXPECT_TRUE(fs::is_directory(local("made/first")));
}

} // namespace
