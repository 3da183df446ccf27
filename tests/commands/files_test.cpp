// The file manager's commands dispatched in-process over every endpoint: this computer, a real
// sshd on loopback as a saved server, pyftpdlib and a scripted FTP server; staged copies between
// two remote endpoints in a private temporary folder, and the folders a delete must refuse.
#include <gtest/gtest.h>

#include <pwd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "support/files.h"
#include "command_harness.h"
#include "services/sftp/sftp_test_host.h"
#include "support/ftp_server.h"
#include "support/scoped_env.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace {

using test_support::write_file;
using test_support::read_file;
using test_support::tree_of;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::error_record;
using test_support::PyFtpServer;
using test_support::ScriptedFtpServer;
using test_support::TestSshd;

// Bytes a text-mode transfer would change.
std::string binary_content() {
    // The text holds each line ending in turn: CRLF after "first", a bare LF after "second", a
    // bare CR after "third". With the 256 byte values and the closing CRLF that makes 20 + 256 + 2
    // = 278 bytes, so a transfer that adds or drops a single CR gives another length.
    std::string bytes = "first\r\nsecond\nthird\r";
    // The counter is an int because a byte-sized one would wrap from 255 to 0 and the loop would
    // not end.
    for (int value = 0; value < 256; ++value)
        bytes.push_back(static_cast<char>(value));
    return bytes + "\r\n";
}

using test_support::ScopedEnv;

// An endpoint on this computer carries only its protocol and path. In a transfer's source the path
// may be "", since the items bring their own absolute paths.
json::Record local(const fs::path& path) {
    return {{"protocol", "local"}, {"path", path.string()}};
}

// The login defaults to the one PyFtpServer is set up with, and the tests send the same login to
// the scripted server. Only the wrong-login check passes its own name and password.
json::Record ftp(std::uint16_t port, const std::string& path, const std::string& password = PyFtpServer::password,
                 const std::string& username = PyFtpServer::user) {
    return {{"protocol", "ftp"}, {"path", path},         {"address", "127.0.0.1"},
            {"port", port},      {"username", username}, {"password", password}};
}

// The kind goes out exactly as given. The tests use both "directory" and "dir" for folders, and
// one delete sends a kind that does not match what is on disk.
json::Record item(const std::string& path, const std::string& name, const std::string& kind) {
    return {{"path", path}, {"name", name}, {"kind", kind}};
}

// Listing takes its endpoint directly under "endpoint", while the other three commands wrap their
// arguments in "request".
std::string list_args(const json::Record& endpoint) {
    return json::write(json::Record{{"endpoint", endpoint}});
}

// Items belong to the source, and the destination's path names the folder that receives them: an
// item called "tree" sent to "/" arrives as "/tree". An empty vector is a request with nothing
// selected, which the command must refuse.
std::string transfer_args(const json::Record& source, std::vector<json::Record> items,
                          const json::Record& destination) {
    return json::write(json::Record{{"request", {{"source", source}, {"items", items}, {"destination", destination}}}});
}

// The endpoint says where to delete, but the items' own paths say what. The tests leave the
// endpoint path at "" or "/" while deleting elsewhere.
std::string delete_args(const json::Record& endpoint, std::vector<json::Record> items) {
    return json::write(json::Record{{"request", {{"endpoint", endpoint}, {"items", items}}}});
}

// The new folder's parent is the endpoint's path and the name is sent untrimmed, so trimming and
// refusing names is left to the command.
std::string mkdir_args(const json::Record& endpoint, const std::string& name) {
    return json::write(json::Record{{"request", {{"endpoint", endpoint}, {"name", name}}}});
}

// Builds the answer as text, so a comparison also fixes the order of the keys: counts(1, 1) is
// {"files":1,"directories":1,"skipped":0}.
std::string counts(unsigned files, unsigned directories, unsigned skipped = 0) {
    return R"({"files":)" + std::to_string(files) + R"(,"directories":)" + std::to_string(directories) +
           R"(,"skipped":)" + std::to_string(skipped) + "}";
}

// A harness with a secret store, its own home folder and its own temporary folder (TMPDIR), so
// staging folders can be watched and nothing outside the test is ever touched.
class FilesCommandsTest : public test_support::CommandHarness {
protected:
    // The members are ready before this body runs, so HOME and TMPDIR already point into the
    // test's own folders when the first command is dispatched.
    FilesCommandsTest() {
        // Without this service the four file commands stop at once with a SETUP error, as the test
        // without a keyring shows.
        m_app.state.add<services::keyring::KeyringService>(std::make_shared<test_support::MemoryKeyring>());
        // The saved server's login user must reach its folders below the temporary folder.
        fs::permissions(m_tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
        // These four bytes serve two tests: the home listing expects size 4, and the delete test
        // reads the file again to see that the home folder survived.
        write_file(m_home.path() / "marker.txt", "home");
    }

    // The staging folders present in the temporary folder.
    std::vector<fs::path> staging_folders() const {
        // Only direct children of the temporary folder are looked at, and the name prefix keeps
        // other entries there out of the result.
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(m_tmp.path()))
            if (entry.path().filename().string().starts_with("harbrek-files-"))
                found.push_back(entry.path());
        return found;
    }

    // Dispatches the command without waiting for its answer.
    std::future<commands::Reply> start(std::string name, const std::string& args) {
        // The promise is shared with the reply callback because start returns before the answer
        // comes; a local promise would be gone by then. It can be set only once, so the command
        // must answer exactly once.
        auto answer = std::make_shared<std::promise<commands::Reply>>();
        auto future = answer->get_future();
        app::Invoke invoke{std::move(name), json::parse(args).value(),
                           [answer](commands::Reply reply) { answer->set_value(std::move(reply)); }};
        // A refused dispatch marks the test as failed but still hands back the future, which may
        // then stay unanswered. Callers therefore wait with a time limit before calling get.
        EXPECT_TRUE(app::dispatch(m_app, std::move(invoke)));
        return future;
    }

    // The order of these members matters. The two folders must exist before the environment
    // members read their paths, and since destruction runs backwards, the environment members go
    // before the folders they name.
    test_support::TempDir m_home;
    test_support::TempDir m_tmp;
    ScopedEnv m_home_env{"HOME", m_home.path().string()};
    ScopedEnv m_tmp_env{"TMPDIR", m_tmp.path().string()};
    test_support::TempDir m_dir;
};

TEST_F(FilesCommandsTest, ListsThisComputerAndRefusesOtherProtocols) {
    // An empty path stands for the home folder, and the answer carries the resolved absolute path
    // rather than the empty one.
    const auto home = ok("files_list", list_args({{"protocol", "local"}, {"path", ""}}));
    EXPECT_EQ(home["path"], m_home.path().string());
    EXPECT_EQ(json::write(home["entries"]), R"([{"name":"marker.txt","path":")" +
                                                (m_home.path() / "marker.txt").string() +
                                                R"(","kind":"file","size":4}])");

    // A path to a file is no listing of one entry; it is refused with a text that names the file.
    const std::string file = (m_home.path() / "marker.txt").string();
    EXPECT_EQ(rejected("files_list", list_args(local(file))),
              error_record("VALIDATION", file + " is a file. Open its folder instead."));

    // The protocol is matched exactly, neither trimmed nor lowercased: "SFTP" and " sftp" are
    // refused even though a host id is present.
    const std::string unknown = error_record("VALIDATION", "Choose this computer, a saved server, or FTP.");
    EXPECT_EQ(rejected("files_list", list_args({{"protocol", "SFTP"}, {"path", "/"}, {"hostId", "h"}})), unknown);
    EXPECT_EQ(rejected("files_list", list_args({{"protocol", " sftp"}, {"path", "/"}, {"hostId", "h"}})), unknown);
    // An empty host id and a null one count alike as no server chosen, and both are refused before
    // any host lookup could answer "not found".
    const std::string saved_server = error_record("VALIDATION", "Choose a saved server.");
    EXPECT_EQ(rejected("files_list", list_args({{"protocol", "sftp"}, {"path", "/"}, {"hostId", ""}})), saved_server);
    EXPECT_EQ(rejected("files_list", list_args({{"protocol", "sftp"}, {"path", "/"}, {"hostId", nullptr}})),
              saved_server);
}

// A plain TEST is used because the FilesCommandsTest fixture would register the keyring in its
// constructor.
TEST(FilesCommandsWithoutKeyring, EveryCommandNeedsTheSecretStoreFirst) {
    // The harness is made by hand inside the test, so it needs a TestBody of its own to be a
    // complete class, and the using line makes the inherited helper callable from outside.
    struct Harness : test_support::CommandHarness {
        void TestBody() override {}
        using CommandHarness::rejected;
    } harness;
    // Three of the calls are wrong in a second way as well: an unknown protocol with no items, a
    // name with a slash, and a transfer of nothing. Getting this text for them shows that the
    // keyring is checked before the arguments are judged.
    const std::string missing = error_record("SETUP", "Keyring is not initialised.");
    EXPECT_EQ(harness.rejected("files_list", list_args(local(""))), missing);
    EXPECT_EQ(harness.rejected("files_delete", delete_args({{"protocol", "x"}, {"path", ""}}, {})), missing);
    EXPECT_EQ(harness.rejected("files_mkdir", mkdir_args({{"protocol", "x"}, {"path", ""}}, "a/b")), missing);
    EXPECT_EQ(harness.rejected("files_transfer", transfer_args(local(""), {}, local(""))), missing);
}

TEST_F(FilesCommandsTest, FtpListingAndLoginChecks) {
    PyFtpServer server;
    write_file(server.root() / "b.txt", "bb");
    write_file(server.root() / "A.txt", "a");
    fs::create_directories(server.root() / "zdir");

    // An empty FTP path opens the login folder, which this server reports as "/".
    json::Record endpoint = ftp(server.port(), "");
    // Spaces around the address are trimmed before connecting, so this endpoint still works. The
    // blank-address case below is what trimming leaves empty.
    endpoint["address"] = " 127.0.0.1 ";
    // Folders come before files, which is why "zdir" leads the list although its name sorts last.
    // A folder's size is null, not 0.
    EXPECT_EQ(json::write(ok("files_list", list_args(endpoint))),
              R"({"path":"/","entries":[{"name":"zdir","path":"/zdir","kind":"directory","size":null},)"
              R"({"name":"A.txt","path":"/A.txt","kind":"file","size":1},)"
              R"({"name":"b.txt","path":"/b.txt","kind":"file","size":2}],"truncated":false})");

    json::Record blank = endpoint;
    blank["address"] = "  ";
    EXPECT_EQ(rejected("files_list", list_args(blank)), error_record("VALIDATION", "Enter the FTP server address."));
    // Zero fits the port's integer type, so it is not caught as a malformed argument and needs the
    // range check that gives this text.
    json::Record port_zero = endpoint;
    port_zero["port"] = 0;
    EXPECT_EQ(rejected("files_list", list_args(port_zero)),
              error_record("VALIDATION", "FTP port must be between 1 and 65535."));

    // The end of the message depends on the server's own reply, so only the part up to the user
    // name is compared. The login name appears in the text, which lets the user see which account
    // failed.
    const auto wrong = call("files_list", list_args(ftp(server.port(), "", "pw", "u")));
    ASSERT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.value["code"], "SETUP");
    EXPECT_TRUE(wrong.value["message"].get<std::string>().starts_with("FTP login failed for u: "))
        << json::write(wrong.value);
}

TEST_F(FilesCommandsTest, ScriptedListingLinesAreReadAndMarkedFilesCopied) {
    test_support::FtpScript script;
    // Loopback, but not where the data listener is: only the control connection's peer works.
    script.passive_host = "127,0,0,2";
    // The listing mixes Unix and DOS lines. The total line, the two dot entries and the block
    // device must be dropped, and the "+" after the permission bits must not hide "sub". Of seven
    // lines three remain: dosdir, sub and dos.txt with size 7.
    script.listings["/"] = {
        "total 12",
        "drwxr-xr-x   2 o g 4096 Jan 01 00:00 .",
        "drwxr-xr-x   2 o g 4096 Jan 01 00:00 ..",
        "brw-rw----   1 o g 8, 0 Jan 01 00:00 sda",
        "01-16-02  11:14AM       <DIR>          dosdir",
        "06-05-23  03:19PM                    7 dos.txt",
        "drwxr-xr-x+  2 o g 4096 Jan 01 00:00 sub",
    };
    // The size matches the scripted content: CR, LF, "a", "b", CR are five bytes. The "+" mark now
    // sits on a file, so the walk through a folder must read it too.
    script.listings["/sub"] = {"total 4", "-rw-r--r--+  1 o g 5 Jan 01 00:00 marked.bin"};
    script.files["/sub/marked.bin"] = "\r\nab\r";
    ScriptedFtpServer server(script);

    EXPECT_EQ(json::write(ok("files_list", list_args(ftp(server.port(), "/")))),
              R"({"path":"/","entries":[{"name":"dosdir","path":"/dosdir","kind":"directory","size":null},)"
              R"({"name":"sub","path":"/sub","kind":"directory","size":null},)"
              R"({"name":"dos.txt","path":"/dos.txt","kind":"file","size":7}],"truncated":false})");

    // The destination folder does not exist yet; the copy has to create it.
    const fs::path destination = m_dir.path() / "copied";
    // One file and one folder are counted: marked.bin and sub. The created destination folder is
    // not part of the count.
    EXPECT_EQ(json::write(ok("files_transfer",
                             transfer_args(ftp(server.port(), "/"), {item("/sub", "sub", "dir")}, local(destination)))),
              counts(1, 1));
    EXPECT_EQ(read_file(destination / "sub" / "marked.bin"), "\r\nab\r");
}

TEST_F(FilesCommandsTest, LocalToFtpAndBackKeepsTheTreeByteForByte) {
    PyFtpServer server;
    // The tree has two files and four folders, tree, a, a/b and empty, hence counts(2, 4) in both
    // directions. The empty folder is counted like the others although no file would cause it to
    // be made.
    const fs::path tree = m_dir.path() / "tree";
    write_file(tree / "data.bin", binary_content());
    write_file(tree / "a" / "b" / "deep.txt", "deep\r\n");
    fs::create_directories(tree / "empty");

    EXPECT_EQ(json::write(ok("files_transfer", transfer_args(local(""), {item(tree.string(), "tree", "directory")},
                                                             ftp(server.port(), "/")))),
              counts(2, 4));
    EXPECT_EQ(read_file(server.root() / "tree" / "data.bin"), binary_content());
    EXPECT_EQ(tree_of(server.root() / "tree"), tree_of(tree));

    // Copying back into a fresh folder keeps the result apart from the original, so the comparison
    // cannot succeed on files that were there before.
    const fs::path back = m_dir.path() / "back";
    EXPECT_EQ(json::write(ok("files_transfer", transfer_args(ftp(server.port(), "/"),
                                                             {item("/tree", "tree", "directory")}, local(back)))),
              counts(2, 4));
    EXPECT_EQ(tree_of(back / "tree"), tree_of(tree));
}

// Both ends are remote, so the file passes through a folder on this computer. The scripted server
// is the source because its downloads can be held, which freezes the copy while that folder
// exists.
TEST_F(FilesCommandsTest, StagingFolderIsPrivateWhileACopyRunsAndGoesAfterward) {
    PyFtpServer destination;
    test_support::FtpScript script;
    script.files["/f.txt"] = "staged content";
    ScriptedFtpServer source(script);
    const std::string args =
        transfer_args(ftp(source.port(), "/"), {item("/f.txt", "f.txt", "file")}, ftp(destination.port(), "/"));

    // The hold must be set before the command starts; otherwise the small file could be through
    // before the test looks.
    source.hold_downloads();
    auto copied = start("files_transfer", args);
    // Once a download is known to be held, the staging folder must exist. Looking without this
    // wait would race with the copy.
    ASSERT_TRUE(source.wait_for_held_download(10s));
    auto folders = staging_folders();
    ASSERT_EQ(folders.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(folders.front().c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    // 0700 leaves the folder to its owner alone, although its parent is readable by others.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    source.release_downloads();
    // The time limit comes before get, which on its own would block for good if the copy hung.
    ASSERT_EQ(copied.wait_for(10s), std::future_status::ready);
    const auto reply = copied.get();
    EXPECT_TRUE(reply.ok) << json::write(reply.value);
    EXPECT_EQ(json::write(reply.value), counts(1, 0));
    EXPECT_EQ(read_file(destination.root() / "f.txt"), "staged content");
    // The folder must be gone by the time the answer has arrived, not at some later moment, so no
    // waiting is done here.
    EXPECT_TRUE(staging_folders().empty());

    // The source goes away in the middle of the download: the copy fails, and its folder goes too.
    source.hold_downloads();
    // The same arguments are used again, so the second copy differs from the first only in losing
    // its source.
    auto failed = start("files_transfer", args);
    ASSERT_TRUE(source.wait_for_held_download(10s));
    EXPECT_EQ(staging_folders().size(), 1u);
    // Stopping the server while the download is held cuts the connection in the middle of the
    // transfer rather than before it.
    source.stop();
    ASSERT_EQ(failed.wait_for(10s), std::future_status::ready);
    const auto failure = failed.get();
    ASSERT_FALSE(failure.ok);
    EXPECT_TRUE(failure.value["message"].get<std::string>().starts_with("Could not download /f.txt: Connection error"))
        << json::write(failure.value);
    EXPECT_TRUE(staging_folders().empty());
}

TEST_F(FilesCommandsTest, AFolderIsNeverCopiedIntoItself) {
    // Folder "a" holds "b" and "f.txt"; each local case below is a different way for source and
    // destination to touch.
    const fs::path a = m_dir.path() / "a";
    write_file(a / "b" / "inside.txt", "b");
    write_file(a / "f.txt", "keep me");
    const std::string into_itself =
        error_record("VALIDATION", "Cannot copy a folder into itself. Open a different destination folder.");
    // Here the destination is the selected folder itself; taken literally, the copy would create
    // a/b/b inside the tree it is reading.
    EXPECT_EQ(rejected("files_transfer",
                       transfer_args(local(""), {item((a / "b").string(), "b", "directory")}, local(a / "b"))),
              into_itself);
    // A destination deeper in the folder is refused too, even though it does not exist yet and
    // cannot be found by looking at the disk.
    EXPECT_EQ(rejected("files_transfer", transfer_args(local(""), {item((a / "b").string(), "b", "directory")},
                                                       local(a / "b" / "deeper"))),
              into_itself);
    // The check comes before the destination is created, so a refused copy leaves no new folder
    // behind.
    EXPECT_FALSE(fs::exists(a / "b" / "deeper"));

    // A sibling whose name starts the same is another folder.
    EXPECT_EQ(json::write(ok("files_transfer",
                             transfer_args(local(""), {item((a / "b").string(), "b", "directory")}, local(a / "bc")))),
              counts(1, 1));
    // A bare text prefix test would take "a/bc" for something inside "a/b". The comparison has to
    // respect the path separator.
    EXPECT_EQ(read_file(a / "bc" / "b" / "inside.txt"), "b");

    // A file copied into its own folder stays as it was.
    EXPECT_EQ(json::write(ok("files_transfer",
                             transfer_args(local(""), {item((a / "f.txt").string(), "f.txt", "file")}, local(a)))),
              counts(1, 0));
    // Source and destination are the same file here. Opening it for writing before reading it
    // would cut it to nothing, and the copy would still report one file.
    EXPECT_EQ(read_file(a / "f.txt"), "keep me");

    // No server is started for these endpoints. The refusal comes from comparing the two endpoints
    // and their paths, before any connection is tried.
    EXPECT_EQ(
        rejected("files_transfer", transfer_args(ftp(2121, "/"), {item("/d", "d", "directory")}, ftp(2121, "/d/sub"))),
        into_itself);
    EXPECT_EQ(rejected("files_transfer", transfer_args(local(""), {}, local(a))),
              error_record("VALIDATION", "Select at least one file or folder to copy."));
}

TEST_F(FilesCommandsTest, DeleteRemovesTreesAndLinksButNeverTheRootOrTheHomeFolder) {
    // An empty selection is reported ahead of the unknown protocol, which fixes the order of these
    // two checks.
    EXPECT_EQ(rejected("files_delete", delete_args({{"protocol", "nope"}, {"path", ""}}, {})),
              error_record("VALIDATION", "Select at least one file or folder to delete."));

    const std::string protected_folder = error_record("VALIDATION", "That folder cannot be deleted.");
    const std::string home = m_home.path().string();
    // The list spells the root and the home folder in ways a plain text comparison would miss:
    // blank and "~", doubled slashes, "/tmp/.." which leads to "/", and the home path with a
    // trailing slash, a trailing "/." or a "/./" in its middle.
    const std::vector<std::string> refused{
        "",          "  ",
        "~",         "/",
        "//",        "/tmp/..",
        home,        home + "/",
        home + "/.", m_home.path().parent_path().string() + "/./" + m_home.path().filename().string()};
    // The second item's path is built with an explicit length of 8, since the embedded NUL would
    // otherwise end the string after "bad".
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        // Every item is checked before anything is removed; the second one would stop a delete
        // that got past the first check before it could remove anything.
        EXPECT_EQ(rejected("files_delete", delete_args(local(""), {item(path, "x", "directory"),
                                                                   item(std::string("bad\0path", 8), "x", "file")})),
                  protected_folder);
    }
    // Read after the whole loop, so a delete that got through for any one of the spellings would
    // show here.
    EXPECT_EQ(read_file(m_home.path() / "marker.txt"), "home");

    // The link points at a folder with content, so following it instead of removing the link
    // itself would destroy kept.txt.
    const fs::path target = m_dir.path() / "target";
    write_file(target / "kept.txt", "kept");
    fs::create_symlink(target, m_dir.path() / "link");
    write_file(m_dir.path() / "tree" / "sub" / "f.txt", "f");
    // The tree is sent with kind "file" and still goes with its contents: what is on disk decides,
    // not the kind in the request.
    EXPECT_EQ(json::write(ok("files_delete",
                             delete_args(local(""), {item((m_dir.path() / "link").string(), "link", "directory"),
                                                     item((m_dir.path() / "tree").string(), "tree", "file")}))),
              "null");
    // The check asks for the link itself; fs::exists would follow it to the target, which is still
    // there.
    EXPECT_FALSE(fs::is_symlink(m_dir.path() / "link"));
    EXPECT_FALSE(fs::exists(m_dir.path() / "tree"));
    EXPECT_EQ(read_file(target / "kept.txt"), "kept");

    // Deleting something that is already gone is an error, not a silent success, and the text
    // carries the system's message with error number 2.
    const auto missing =
        rejected("files_delete", delete_args(local(""), {item((m_dir.path() / "gone").string(), "gone", "file")}));
    EXPECT_EQ(missing, error_record("SETUP", "Could not delete " + (m_dir.path() / "gone").string() +
                                                 ": No such file or directory (os error 2)"));

    PyFtpServer server;
    write_file(server.root() / "remote" / "a" / "b.txt", "b");
    write_file(server.root() / "remote" / "c.txt", "c");
    // The single item "/remote" has to take a nested folder and two files with it.
    EXPECT_EQ(json::write(ok("files_delete", delete_args(ftp(server.port(), "/"), {item("/remote", "remote", "dir")}))),
              "null");
    EXPECT_FALSE(fs::exists(server.root() / "remote"));
    // The spaces around the slash are trimmed before the comparison, so the root is recognised
    // over FTP as well.
    EXPECT_EQ(rejected("files_delete", delete_args(ftp(server.port(), "/"), {item(" / ", "root", "directory")})),
              protected_folder);
}

TEST_F(FilesCommandsTest, NewFoldersOnThisComputerAndOverFtp) {
    // The name "a/b" is refused before the unknown protocol is noticed, so the text is about the
    // name.
    EXPECT_EQ(rejected("files_mkdir", mkdir_args({{"protocol", "nope"}, {"path", ""}}, "a/b")),
              error_record("VALIDATION", "That file name is not allowed."));
    // Spaces around the name are trimmed: " made " becomes the folder "made". The command answers
    // null rather than the new entry.
    EXPECT_EQ(json::write(ok("files_mkdir", mkdir_args(local(m_dir.path()), " made "))), "null");
    EXPECT_TRUE(fs::is_directory(m_dir.path() / "made"));
    // An existing folder is an error; the command does not treat it as already done.
    EXPECT_EQ(rejected("files_mkdir", mkdir_args(local(m_dir.path()), "made")),
              error_record("SETUP", "Could not create the folder: File exists (os error 17)"));
    // Only the last folder is created. A missing parent is reported instead of being made along
    // the way.
    EXPECT_EQ(rejected("files_mkdir", mkdir_args(local(m_dir.path() / "missing"), "x")),
              error_record("SETUP", "Could not create the folder: No such file or directory (os error 2)"));

    PyFtpServer server;
    // With an empty FTP path the new folder lands in the login folder.
    EXPECT_EQ(json::write(ok("files_mkdir", mkdir_args(ftp(server.port(), ""), "over-ftp"))), "null");
    EXPECT_TRUE(fs::is_directory(server.root() / "over-ftp"));

    // A line feed inside the name would start a command of its own: the server never sees it.
    ScriptedFtpServer scripted({});
    EXPECT_EQ(rejected("files_mkdir", mkdir_args(ftp(scripted.port(), "/"), "a\nb")),
              error_record("VALIDATION", "That file name is not allowed."));
    scripted.stop();
    // The recorded commands show a login, the switch to binary and a QUIT with no MKD between
    // them. The name is refused after the connection is open, and the session still ends in order.
    EXPECT_EQ(
        scripted.commands(),
        (std::vector<std::string>{"USER harbrek", std::string("PASS ") + PyFtpServer::password, "TYPE I", "QUIT"}));
}

// The same commands against a saved server reached over SFTP.
class FilesSftpCommandsTest : public FilesCommandsTest {
protected:
    // The base constructor has already registered the keyring and set HOME, so the host is created
    // against a complete application.
    FilesSftpCommandsTest() {
        fs::permissions(m_remote.path(), fs::perms::all);
        // The saved host records only that a password is used. The password itself travels with
        // each endpoint that sftp() builds.
        const auto host = ok("hosts_create", json::write(json::Record{{"input",
                                                                       {{"label", "files"},
                                                                        {"address", "127.0.0.1"},
                                                                        {"port", m_sshd.port()},
                                                                        {"username", TestSshd::user},
                                                                        {"authMethod", "password"}}}}));
        m_host_id = host["id"].get<std::string>();
    }

    // An SFTP endpoint names its server by the saved host's id, so address, port and user come
    // from the stored record and not from the request.
    json::Record sftp(const fs::path& path) const {
        return {{"protocol", "sftp"}, {"path", path.string()}, {"hostId", m_host_id}, {"password", TestSshd::password}};
    }

    // Lets the server's login user write and delete everything below the folder.
    static void open_up(const fs::path& path) {
        (void)test_support::run_program({"chmod", "-R", "a+rwX", path.string()});
    }

    TestSshd m_sshd;
    test_support::TempDir m_remote;
    std::string m_host_id;
};

TEST_F(FilesSftpCommandsTest, ListsMakesFoldersAndRefusesToDeleteTheRoot) {
    write_file(m_remote.path() / "b.txt", "bb");
    // The server's login user creates this folder, which works because the fixture opened the
    // remote folder to everyone.
    EXPECT_EQ(json::write(ok("files_mkdir", mkdir_args(sftp(m_remote.path()), "made"))), "null");
    EXPECT_TRUE(fs::is_directory(m_remote.path() / "made"));
    const auto listing = ok("files_list", list_args(sftp(m_remote.path())));
    // "made" stands before "b.txt" although b sorts before m, so folders lead over SFTP as they do
    // over FTP.
    EXPECT_EQ(json::write(listing["entries"]), R"([{"name":"made","path":")" + (m_remote.path() / "made").string() +
                                                   R"(","kind":"directory","size":null},{"name":"b.txt","path":")" +
                                                   (m_remote.path() / "b.txt").string() +
                                                   R"(","kind":"file","size":2}])");

    EXPECT_EQ(rejected("files_delete", delete_args(sftp("/"), {item("/", "/", "directory")})),
              error_record("VALIDATION", "That folder cannot be deleted."));
    // The server's real path decides: the login folder by its absolute name, and a way to the root.
    const std::string home = ::getpwnam(test_support::TestSshd::user)->pw_dir;
    for (const std::string& path : {home, home + "/", std::string("/tmp/..")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(rejected("files_delete", delete_args(sftp("/"), {item(path, "x", "directory")})),
                  error_record("VALIDATION", "That folder cannot be deleted."));
    }
    // Checked on disk as well, since a refusal text alone would not show that the folder was left
    // alone.
    EXPECT_TRUE(fs::is_directory(home));
    // Write permission is opened just before the delete, when "made" already exists; chmod -R
    // reaches only what is there when it runs.
    open_up(m_remote.path());
    EXPECT_EQ(json::write(ok("files_delete",
                             delete_args(sftp("/"), {item((m_remote.path() / "made").string(), "made", "directory")}))),
              "null");
    EXPECT_FALSE(fs::exists(m_remote.path() / "made"));
}

TEST_F(FilesSftpCommandsTest, StagedCopiesBetweenSftpAndFtpGiveTheUploadCounts) {
    PyFtpServer server;
    const fs::path source = m_remote.path() / "src";
    write_file(source / "a.txt", "a");
    write_file(source / "sub" / "b.bin", binary_content());
    // This has to follow the writes, so that the login user can also read the files created just
    // above.
    open_up(m_remote.path());

    // The tree is written twice on its way, once to the staging folder and once to the server, but
    // the answer counts it once: a.txt and b.bin, src and sub.
    EXPECT_EQ(json::write(
                  ok("files_transfer", transfer_args(sftp(m_remote.path()), {item(source.string(), "src", "directory")},
                                                     ftp(server.port(), "/")))),
              counts(2, 2));
    EXPECT_EQ(tree_of(server.root() / "src"), tree_of(source));
    EXPECT_TRUE(staging_folders().empty());

    const fs::path back = m_remote.path() / "back";
    fs::create_directories(back);
    // The folder is newer than the earlier open_up call, which therefore did not cover it; the
    // upload needs it writable for the login user.
    open_up(back);
    EXPECT_EQ(json::write(ok("files_transfer",
                             transfer_args(ftp(server.port(), "/"), {item("/src", "src", "directory")}, sftp(back)))),
              counts(2, 2));
    EXPECT_EQ(tree_of(back / "src"), tree_of(source));
    EXPECT_TRUE(staging_folders().empty());

    // The FTP server is gone before the upload step: the copy fails and leaves no staging folder.
    server.stop();
    // The download from SFTP can still succeed here and only the upload end is missing, so this
    // covers clean-up on the other side of the copy than the held download does.
    const auto failed =
        call("files_transfer", transfer_args(sftp(m_remote.path()), {item(source.string(), "src", "directory")},
                                             ftp(server.port(), "/")));
    ASSERT_FALSE(failed.ok);
    EXPECT_TRUE(failed.value["message"].get<std::string>().starts_with("Could not connect to FTP server 127.0.0.1:"))
        << json::write(failed.value);
    EXPECT_TRUE(staging_folders().empty());
}

} // namespace
