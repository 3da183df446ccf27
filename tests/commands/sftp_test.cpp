// sftp_list_directory and sftp_read_file dispatched in-process against a real sshd on loopback:
// listings, the server-key decision seen through the known hosts, credentials and bounded reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "command_harness.h"
#include "services/sftp/sftp_test_host.h"
#include "support/sshd.h"
#include "support/temp_dir.h"
#include "json/json.h"

namespace {

namespace fs = std::filesystem;
using test_support::bridge_text;
using test_support::error_record;
using test_support::TestSshd;

// Tests write files straight into a local temporary directory and the commands read the same paths
// back through the SSH server, so both sides see one file system.
class SftpCommandTest : public test_support::CommandHarness {
protected:
    SftpCommandTest() {
        // The session logs in as TestSshd::user, who may differ from the account running the test,
        // so the directory is opened to everyone.
        fs::permissions(m_remote.path(), fs::perms::all);
        // Needed before any SFTP command runs; without a keyring both commands answer a SETUP
        // error, as the last test shows. The in-memory one keeps the tests away from the user's
        // real secret store.
        m_app.state.add<services::keyring::KeyringService>(std::make_shared<test_support::MemoryKeyring>());
        m_host_id = create_host("password");
    }

    // Saves a host that points at the running test server and returns its id. Only the
    // authentication method varies, and the label repeats it to tell hosts apart.
    std::string create_host(const std::string& method) {
        json::Record input{{"label", "SFTP " + method},
                           {"address", "127.0.0.1"},
                           {"port", m_sshd.port()},
                           {"username", TestSshd::user},
                           {"authMethod", method}};
        json::Record args{{"input", input}};
        return ok("hosts_create", json::write(args))["id"].get<std::string>();
    }

    // The arguments of either command for the saved host, with the test password.
    std::string args(const std::string& remote_path, json::Record extra = json::Record::object()) const {
        json::Record record{{"hostId", m_host_id}, {"remotePath", remote_path}, {"password", TestSshd::password}};
        // A key in extra replaces the default of the same name, so a test can override the
        // password or path as well as add maxBytes.
        for (auto& [key, value] : extra.items())
            record[key] = value;
        return json::write(record);
    }

    // The argument must not start with a slash, because the path operator would then drop the
    // temporary directory.
    fs::path remote(const std::string& relative) const { return m_remote.path() / relative; }

    // Binary mode keeps the bytes exact, which the size limits depend on. The unnamed stream
    // closes at the end of its statement, so the content is on disk before a command reads it.
    void write(const std::string& relative, const std::string& content) {
        fs::create_directories(remote(relative).parent_path());
        std::ofstream(remote(relative), std::ios::binary) << content;
    }

    json::Record known_hosts() { return ok("known_hosts_list", "{}"); }

    std::string identity() const { return "127.0.0.1:" + std::to_string(m_sshd.port()); }

    TestSshd m_sshd;
    test_support::TempDir m_remote;
    std::string m_host_id;
};

TEST_F(SftpCommandTest, ListsSortedEntriesAndRecordsTheServerKeyOnce) {
    write("t/zeta.txt", "12345");
    write("t/Alpha", "");
    fs::create_directories(remote("t/beta"));
    fs::create_directories(remote("t/Docs"));
    // The link points at a directory but must be listed as a symlink, so the listing reports the
    // entry itself and not its target.
    fs::create_symlink(remote("t/beta"), remote("t/link"));
    const std::string base = remote("t").string() + "/";

    // The path is padded with spaces on purpose; the paths in the answer must come back without
    // them.
    const auto listed = ok("sftp_list_directory", args("  " + remote("t").string() + " "));
    // Kind sorts before name: directories, then the link, then files, which is why "link" precedes
    // "Alpha". Names ignore case, since plain byte order would put "Docs" before "beta". Only
    // files carry a size, and an empty one gives 0, not null.
    EXPECT_EQ(json::write(listed),
              R"([{"name":"beta","path":")" + base + R"(beta","kind":"directory","size":null},)" +
                  R"({"name":"Docs","path":")" + base + R"(Docs","kind":"directory","size":null},)" +
                  R"({"name":"link","path":")" + base + R"(link","kind":"symlink","size":null},)" +
                  R"({"name":"Alpha","path":")" + base + R"(Alpha","kind":"file","size":0},)" +
                  R"({"name":"zeta.txt","path":")" + base + R"(zeta.txt","kind":"file","size":5}])");

    auto first = known_hosts();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["address"], identity());
    EXPECT_EQ(first[0]["fingerprint"], m_sshd.fingerprint());

    // An artificially old time makes the refresh visible without waiting for the clock to move on.
    m_db.execute("UPDATE known_hosts SET last_seen_at = 5");
    ok("sftp_list_directory", args(remote("t").string()));
    auto second = known_hosts();
    // Still one row: the second connection recognises the key and updates the existing record.
    ASSERT_EQ(second.size(), 1u);
    EXPECT_GT(second[0]["lastSeenAt"].get<std::int64_t>(), 5);
    // Puts the one field allowed to differ back to its first value, so the comparison covers
    // everything else in the row.
    second[0]["lastSeenAt"] = first[0]["lastSeenAt"];
    EXPECT_EQ(second, first);
}

TEST_F(SftpCommandTest, AChangedServerKeyIsRefusedWithTheRowsUnchanged) {
    // The first connection records the server's key, which the changed key is later compared with.
    ok("sftp_list_directory", args("/"));
    const auto before = known_hosts();
    // The server has to come back on the same port, because the saved host and the recorded key
    // both refer to it.
    m_sshd.restart_with_new_host_key();
    EXPECT_EQ(rejected("sftp_list_directory", args("/")),
              error_record("SETUP", "Could not connect to " + identity() +
                                        ": the server key does not match the key recorded for " + identity() +
                                        ". If the host key changed, remove it from Known Hosts and reconnect via "
                                        "terminal SSH."));
    // The rows include lastSeenAt, so a refused connection must not refresh even that.
    EXPECT_EQ(known_hosts(), before);
}

// The expected errors also show the order of the checks. The unknown host comes without a password
// and still gets NOT_FOUND, so the host is looked up first. The call without a path lacks a
// password too, but decoding refuses it before either check.
TEST_F(SftpCommandTest, CredentialFailures) {
    const std::string agent_host = create_host("agent");
    struct Case {
        std::string label;
        std::string args;
        std::string rejection;
    };
    // A missing and a null password are treated alike and give VALIDATION, while a wrong one is
    // turned down at login and gives SETUP. The agent host is refused even though a password is
    // supplied.
    const Case cases[] = {
        {"no password", json::write(json::Record{{"hostId", m_host_id}, {"remotePath", "/"}}),
         error_record("VALIDATION", "Password is required for SFTP on this host.")},
        {"a null password",
         json::write(json::Record{{"hostId", m_host_id}, {"remotePath", "/"}, {"password", nullptr}}),
         error_record("VALIDATION", "Password is required for SFTP on this host.")},
        {"a wrong password",
         json::write(json::Record{{"hostId", m_host_id}, {"remotePath", "/"}, {"password", "wrong"}}),
         error_record("SETUP", "SSH password auth failed for user \"harbrektest\".")},
        {"an agent host", json::write(json::Record{{"hostId", agent_host}, {"remotePath", "/"}, {"password", "pw"}}),
         error_record("VALIDATION", "SSH agent authentication is not supported for SFTP yet.")},
        {"an unknown host", json::write(json::Record{{"hostId", "host_none"}, {"remotePath", "/"}}),
         error_record("NOT_FOUND", "Host was not found.")},
        {"no remote path", json::write(json::Record{{"hostId", m_host_id}}),
         bridge_text("invalid args `remotePath` for command `sftp_list_directory`: command sftp_list_directory "
                     "missing required key remotePath")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(rejected("sftp_list_directory", c.args), c.rejection);
    }
}

TEST_F(SftpCommandTest, ListingAnswersTwoHundredEntriesAtMost) {
    fs::create_directories(remote("many"));
    // 201 files is one more than the cap, the smallest number that shows the cut. The listing
    // still succeeds and does not say that an entry was left out.
    for (int i = 0; i < 201; ++i)
        std::ofstream(remote("many/f" + std::to_string(i))) << 'x';
    EXPECT_EQ(ok("sftp_list_directory", args(remote("many").string())).size(), 200u);
}

TEST_F(SftpCommandTest, ReadsSmallUtf8FilesAndRefusesTheRest) {
    std::string exact;
    // Each character takes two bytes in UTF-8, so 32,000 of them make exactly 64,000 bytes, the
    // largest file that may be read.
    for (int i = 0; i < 32000; ++i)
        exact += "\xc3\xa9";
    write("exact.txt", exact);
    write("over.txt", exact + "a");
    write("hello.txt", "hello");
    // In UTF-8 the byte 0xE9 opens a three-byte sequence, but a space follows it, so the content
    // cannot be decoded.
    write("latin1.txt", "caf\xe9 cr\xe8me");
    write("empty.txt", "");
    fs::create_directories(remote("folder"));

    EXPECT_EQ(ok("sftp_read_file", args(remote("exact.txt").string())).get<std::string>(), exact);
    // A null limit counts as no limit given, so the default applies.
    EXPECT_EQ(ok("sftp_read_file", args(remote("hello.txt").string(), {{"maxBytes", nullptr}})), "hello");
    // A limit of 0 is legal, and an empty file does not exceed it.
    EXPECT_EQ(ok("sftp_read_file", args(remote("empty.txt").string(), {{"maxBytes", 0}})), "");
    struct Case {
        std::string label;
        std::string args;
        std::string rejection;
    };
    // A caller can lower the limit but not raise it: over.txt has 64,001 bytes and is refused
    // under a requested 100,000, with the message naming 64,000. A limit of 3 refuses the five
    // bytes of "hello". A negative limit never reaches the size check, since it cannot be decoded
    // as unsigned.
    const Case cases[] = {
        {"one byte over", args(remote("over.txt").string()),
         error_record("VALIDATION", "File is larger than 64000 bytes. Use the terminal for big files.")},
        {"a limit above the cap", args(remote("over.txt").string(), {{"maxBytes", 100000}}),
         error_record("VALIDATION", "File is larger than 64000 bytes. Use the terminal for big files.")},
        {"a smaller limit", args(remote("hello.txt").string(), {{"maxBytes", 3}}),
         error_record("VALIDATION", "File is larger than 3 bytes. Use the terminal for big files.")},
        {"a folder", args(" " + remote("folder").string() + " "),
         error_record("VALIDATION",
                      remote("folder").string() + " is a directory. Open it from the file list instead.")},
        {"Latin-1 bytes", args(remote("latin1.txt").string()),
         error_record("VALIDATION", "File is not valid UTF-8 text.")},
        {"a negative limit", args(remote("hello.txt").string(), {{"maxBytes", -1}}),
         bridge_text(
             "invalid args `maxBytes` for command `sftp_read_file`: invalid value: integer `-1`, expected u64")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(rejected("sftp_read_file", c.args), c.rejection);
    }
}

// The harness alone: no secret store is registered.
class SftpWithoutKeyringTest : public test_support::CommandHarness {};

// The host "h" was never created, yet the answer concerns the keyring, so that check comes before
// the host lookup.
TEST_F(SftpWithoutKeyringTest, BothCommandsAnswerThatTheKeyringIsNotInitialised) {
    const std::string args = R"({"hostId":"h","remotePath":"/"})";
    const auto expected = error_record("SETUP", "Keyring is not initialised.");
    EXPECT_EQ(rejected("sftp_list_directory", args), expected);
    EXPECT_EQ(rejected("sftp_read_file", args), expected);
}

} // namespace
