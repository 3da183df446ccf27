// The FTP client and operations against a scripted server: passive connections go to the control
// connection's peer, the CWD fallback of a listing, a stalled data connection, and arguments with
// control characters that must never reach the server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "services/files/ftp/ftp_operations.h"
#include "support/ftp_server.h"

namespace {

using namespace std::chrono_literals;
using services::files::TransferItem;
using services::files::ftp::FtpCreds;
using services::sftp::EntryKind;
using services::sftp::SftpEntry;
using test_support::FtpScript;
using test_support::ScriptedFtpServer;

// Drives the FTP client and the operations built on it against a server that answers from a script
// and records the commands it receives. A test fills the script, starts the server, runs a call
// with the matching login, then checks both the outcome and the recorded commands. The command
// list shows what an error alone cannot: whether a fallback ran, or whether a refused argument was
// ever sent. This login prefix starts each session that gets past the password.
const std::vector<std::string> login_commands{"USER u", "PASS p", "TYPE I"};

// The outcome without its value.
template <class T> Result<void> outcome_of(Result<T> result) {
    if (!result)
        return std::unexpected(std::move(result).error());
    return {};
}
// The overload for the client's own result type, whose error carries its message in text. The
// error is passed on unchanged, so both kinds of call can be handled without their values.
template <class T>
services::files::ftp::FtpResult<void> outcome_of(services::files::ftp::FtpResult<T> result) {
    if (!result)
        return std::unexpected(std::move(result).error());
    return {};
}

// The user and password must stay in step with login_commands, which spells out the same u and p.
FtpCreds creds_for(const ScriptedFtpServer& server) {
    return {"127.0.0.1", server.port(), "u", "p"};
}

TEST(FtpClient, PassiveConnectionsGoToTheControlPeerWhateverHostTheReplyNames) {
    FtpScript script;
    // Loopback, but not where the data listener is: following the reply would fail.
    script.passive_host = "127,0,0,2";
    script.listings["/"] = {"-rw-r--r-- 1 o g 5 Jan 01 00:00 only.txt"};
    ScriptedFtpServer server(script);

    // The blank path has to come out as the root, which is where the script keeps its only
    // listing.
    const auto listing = services::files::ftp::list_directory(creds_for(server), "  ");
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(listing->path, "/");
    EXPECT_EQ(listing->entries, (std::vector<SftpEntry>{{"only.txt", "/only.txt", EntryKind::File, 5}}));
}

TEST(FtpClient, ListingFallsBackToCwdWhenListWithAPathIsRefused) {
    FtpScript script;
    script.refuse_list_with_path = true;
    script.listings["/pub"] = {"drwxr-xr-x 2 o g 4096 Jan 01 00:00 inner"};
    ScriptedFtpServer server(script);

    const auto listing = services::files::ftp::list_directory(creds_for(server), "/pub");
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(listing->entries, (std::vector<SftpEntry>{{"inner", "/pub/inner", EntryKind::Directory, std::nullopt}}));
    auto expected = login_commands;
    // The refused LIST has used up its passive connection, so the fallback asks for a new one with
    // a second PASV after the CWD. The second LIST has no path, as the working folder now supplies
    // it.
    expected.insert(expected.end(), {"PASV", "LIST /pub", "CWD /pub", "PASV", "LIST", "QUIT"});
    EXPECT_EQ(server.commands(), expected);

    // This folder is not in the script, so the fallback cannot rescue the call, and the error
    // names the path together with the server's reply.
    const auto missing = services::files::ftp::list_directory(creds_for(server), "/nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), AppError::setup("Could not list FTP directory /nowhere: Invalid response: [550] No "
                                               "such directory."));
}

TEST(FtpClient, AStalledDataConnectionEndsAtTheTimeLimit) {
    FtpScript script;
    script.stall_listing = true;
    script.listings["/"] = {};
    ScriptedFtpServer server(script);

    // Only the one-second io limit should matter, because the control connection is accepted at
    // once and it is the data that never comes.
    auto client = services::files::ftp::connect(creds_for(server), {.connect = 5s, .io = 1s});
    ASSERT_TRUE(client) << client.error().message;
    const auto started = std::chrono::steady_clock::now();
    const auto lines = client->list("/");
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().text, "Connection error: Connection timed out (os error 110)");
    // The bound is far above the one-second limit to allow for a slow machine, but still catches a
    // client that waits on without end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    server.stop();
}

// A download sink that asks the same client for more transfers before the first has ended, and
// keeps what each answered.
class NestingSink final : public services::files::ftp::DownloadSink {
public:
    explicit NestingSink(services::files::ftp::FtpClient& client) : m_client(client) {}
    // Runs while the outer download already holds the data connection. The nested retrieve passes
    // this same sink, so it must be refused before it calls open again, or the calls would recurse
    // without end.
    int open() override {
        record(outcome_of(m_client.list("/")));
        record(m_client.retrieve("/f.txt", *this));
        record(m_client.store("/g.txt", -1));
        return 0;
    }
    int write(std::span<const char> bytes) override {
        // The bytes are appended by pointer and length, so a NUL in the data would not cut the
        // content short.
        content.append(bytes.data(), bytes.size());
        record(outcome_of(m_client.list(std::nullopt)));
        return 0;
    }
    std::vector<std::string> errors;
    std::string content;

private:
    void record(const services::files::ftp::FtpResult<void>& result) {
        // A nested call that wrongly succeeds leaves a visible entry too, so it cannot go
        // unnoticed in the comparison.
        errors.push_back(result ? "succeeded" : result.error().text);
    }

    // A reference, so the client must outlive the sink.
    services::files::ftp::FtpClient& m_client;
};

TEST(FtpClient, ATransferAskedForDuringAnotherOneFindsItsDataConnectionOpen) {
    FtpScript script;
    script.files["/f.txt"] = "hello";
    script.listings["/"] = {};
    ScriptedFtpServer server(script);
    auto client = services::files::ftp::connect(creds_for(server));
    ASSERT_TRUE(client) << client.error().message;

    NestingSink sink(*client);

    ASSERT_TRUE(client->retrieve("/f.txt", sink)) << "the outer download fails";
    EXPECT_EQ(sink.content, "hello");
    const std::string open = "Data connection is already open";
    // Three refusals come from open and one from write, which means the five bytes of hello are
    // expected to arrive in a single write.
    EXPECT_EQ(sink.errors, (std::vector<std::string>{open, open, open, open}));
    // Only the first transfer reached the server, and the client goes on afterwards.
    EXPECT_TRUE(client->list("/"));
    client->quit();
    auto expected = login_commands;
    expected.insert(expected.end(), {"PASV", "RETR /f.txt", "PASV", "LIST /", "QUIT"});
    EXPECT_EQ(server.commands(), expected);
}

TEST(FtpClient, ArgumentsWithControlCharactersNeverReachTheServer) {
    namespace ftp = services::files::ftp;
    const AppError bad_name = AppError::validation("That file name is not allowed.");
    const AppError bad_login = AppError::validation("The FTP login cannot contain line breaks or control characters.");
    struct Case {
        std::string what;
        std::function<Result<void>(const FtpCreds&)> run;
        AppError refusal;
        // Every command the server receives.
        std::vector<std::string> seen;
    };
    // Operations refused for a bad path have logged in by then, so their sessions show the full
    // login and a QUIT, with nothing in between.
    auto logged_in = login_commands;
    logged_in.push_back("QUIT");
    // A line break inside an argument would end the command early and turn the rest into a second
    // one, such as DELE x. The other control characters, tab and DEL, are refused in the same way.
    const Case cases[] = {
        {"new folder", [](const FtpCreds& c) { return ftp::make_directory(c, "/", "a\nb"); }, bad_name, logged_in},
        {"listing", [](const FtpCreds& c) { return outcome_of(ftp::list_directory(c, "/pub\r\nDELE x")); }, bad_name,
         logged_in},
        {"delete",
         [](const FtpCreds& c) {
             return ftp::delete_items(c, {TransferItem{"/a\rRMD /", "a", "file"}});
         },
         bad_name, logged_in},
        {"delete of a folder",
         [](const FtpCreds& c) {
             // A folder delete would normally need several commands, so the recorded session also
             // shows that none of them starts before the path is checked.
             return ftp::delete_items(c, {TransferItem{"/a\x7f", "a", "directory"}});
         },
         bad_name, logged_in},
        {"username",
         [](const FtpCreds& c) {
             FtpCreds changed = c;
             // The user name is checked before USER goes out, so the server sees no command at
             // all. The password case below has already sent USER when its check fails.
             changed.username = "u\r\nDELE x";
             return outcome_of(ftp::connect(changed));
         },
         bad_login,
         {}},
        {"password",
         [](const FtpCreds& c) {
             FtpCreds changed = c;
             changed.password = "p\tq";
             return outcome_of(ftp::connect(changed));
         },
         bad_login,
         {"USER u"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FtpScript script;
        // The folder /pub exists in the script, so the listing case cannot fail merely because its
        // folder is missing.
        script.listings["/pub"] = {};
        ScriptedFtpServer server(script);
        const auto outcome = c.run(creds_for(server));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.refusal);
        server.stop();
        EXPECT_EQ(server.commands(), c.seen);
    }
}

} // namespace
