// Fault runs through harbrek-driver against real peers: an FTP server killed in the middle of a
// download and of an upload, a destination file system that fills up, the database locked by
// another process or the program killed during a burst of writes, and the Secret Service stopped
// during a key read. Each ends in its error, no partial file looks complete, nothing committed is
// lost, and the program still answers health_check.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "json/json.h"
#include "support/child_process.h"
#include "support/needs.h"
#include "support/secret_service.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildProcess;

// Breaks a peer, a disk, a lock or the driver itself while a request is open, then checks the
// answer and what is left on disk. A case writes a request with send(), which does not wait,
// causes the fault, and collects the outcome with answer(), which picks lines by id and keeps
// those of other requests for later. That lets expect_healthy() run its own request while another
// is still open. The driver's data and the files being transferred live in two separate temporary
// folders, and a restart within a case finds the same database.
constexpr const char* fault_health_answer = R"("ok":"Desktop bridge is ready.")";
// Spliced into a whole answer line and compared as text, so the order of the keys matters as well.
constexpr const char* fault_database_error =
    R"({"code":"DATABASE","message":"The local database operation failed. Please try again."})";

// pyftpdlib with its data connections throttled, so that a transfer is still running when the
// test kills the server. Prints its port once it listens.
constexpr const char* fault_throttled_ftp_script = R"py(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
authorizer = DummyAuthorizer()
authorizer.add_user('harbrek', 'ftp-test-password', sys.argv[1], perm='elradfmwMT')
ThrottledDTPHandler.read_limit = int(sys.argv[2])
ThrottledDTPHandler.write_limit = int(sys.argv[2])
FTPHandler.authorizer = authorizer
FTPHandler.dtp_handler = ThrottledDTPHandler
server = FTPServer(('127.0.0.1', 0), FTPHandler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
)py";

// Owns the server process. The constructor returns only once the server has printed its port, so a
// transfer can be sent right away.
class FaultFtpServer {
public:
    // bytes_per_second 0: not throttled.
    FaultFtpServer(const fs::path& root, std::size_t bytes_per_second) {
        // The script needs a number, so 0 becomes 1u << 30, about a gigabyte per second, which
        // does not slow down files of a few MiB.
        const std::string limit = std::to_string(bytes_per_second == 0 ? 1u << 30 : bytes_per_second);
        m_server = std::make_unique<ChildProcess>(test_support::ChildOptions{
            {"/usr/bin/python3", "-c", fault_throttled_ftp_script, root.string(), limit}, {}, {}});
        // The script binds to port 0 and lets the system choose. The printed number is therefore
        // the only way to learn the port, and also the sign that the socket is bound.
        const auto line = m_server->next_stdout_line(20s);
        if (!line)
            throw std::runtime_error("pyftpdlib did not start");
        m_port = std::stoi(*line);
    }
    int port() const { return m_port; }
    // Ends the server by destroying its process object. port() keeps returning the old number
    // afterwards.
    void kill() { m_server.reset(); }

private:
    std::unique_ptr<ChildProcess> m_server;
    int m_port = 0;
};

json::Value fault_ftp_endpoint(int port, const std::string& path) {
    return {{"protocol", "ftp"},  {"path", path},         {"address", "127.0.0.1"},
            {"port", port},       {"username", "harbrek"}, {"password", "ftp-test-password"}};
}

json::Value fault_local_endpoint(const fs::path& path) {
    return {{"protocol", "local"}, {"path", path.string()}};
}

json::Value fault_item(const std::string& path, const std::string& name) {
    return {{"path", path}, {"name", name}, {"kind", "file"}};
}

json::Value fault_transfer(json::Value source, std::vector<json::Value> items, json::Value destination) {
    // Starts from an explicit array, so the items are sent as a list whatever their number.
    json::Value list = json::Value::array();
    for (auto& item : items)
        list.push_back(std::move(item));
    return {{"request", {{"source", std::move(source)}, {"items", std::move(list)}, {"destination", std::move(destination)}}}};
}

void fault_write_file(const fs::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::string block(64 * 1024, '\0');
    // Fills the block with a pattern that starts 7, 38, 69 and takes on all 256 byte values, so a
    // zero-filled stretch in a copy differs from its source.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 31 + 7);
    // The last write is cut to what remains: 100000 bytes become one block of 65536 and one of
    // 34464, and a 16 KiB file is a single short write.
    for (std::size_t written = 0; written < bytes; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
}

std::uintmax_t fault_size_or_zero(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    // On an error file_size returns the largest possible value, which would make a missing file
    // look complete. Zero lets callers treat missing and empty alike.
    return error ? 0 : size;
}

// Waits until the file exists with at least `bytes`; false after the timeout.
bool fault_wait_for_size(const fs::path& path, std::uintmax_t bytes, std::chrono::milliseconds timeout) {
    // Counts the sleeps rather than reading a clock: 20s allows 1000 checks, and the real wait is
    // slightly longer.
    for (auto waited = 0ms; waited < timeout; waited += 20ms) {
        if (fault_size_or_zero(path) >= bytes)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class FaultRunsTest : public ::testing::Test {
protected:
    // The command line can be replaced so that a case can wrap the driver in another program, as
    // the full disk case does with unshare.
    std::unique_ptr<ChildProcess> start_driver(std::vector<std::string> argv = {HARBREK_DRIVER_BINARY},
                                               std::vector<std::pair<std::string, std::string>> env = {}) {
        env.emplace_back("XDG_DATA_HOME", m_data.path().string());
        auto driver = std::make_unique<ChildProcess>(
            test_support::ChildOptions{std::move(argv), std::move(env), {"HARBREK_LOG", "NO_COLOR"}});
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A driver that failed to start is still handed back, with the failure recorded.
        EXPECT_TRUE(driver->wait_stderr_containing("local database initialized", 30s));
        return driver;
    }

    // Sends a request with the next id; returns that id.
    int send(ChildProcess& driver, const std::string& command, const json::Value& args = json::Value::object()) {
        // The first request of a case gets id 1, which the full disk case relies on when it
        // compares a whole answer line.
        const int id = ++m_last_id;
        driver.write_line(json::write(json::Value{{"id", id}, {"cmd", command}, {"args", args}}));
        return id;
    }

    // The answer line of the request, skipping events and other answers (kept for later).
    std::string answer(ChildProcess& driver, int id, std::chrono::milliseconds timeout = 20s) {
        // The comma belongs to the prefix: without it the search for id 1 would also accept the
        // answer to id 12.
        const std::string prefix = R"({"id":)" + std::to_string(id) + ",";
        // The answer may have been read already while another id was being waited for. Without
        // this look-up the call would wait for a line that never comes again.
        if (auto kept = m_answers.find(id); kept != m_answers.end())
            return kept->second;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Each read gets only the time left until the deadline, so a steady flow of events
            // cannot stretch the total wait.
            auto line = driver.next_stdout_line(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!line)
                break;
            if (line->starts_with(prefix))
                return *line;
            // The text before the number is six characters long, and stoi stops at the comma after
            // it. This holds for numeric ids, the only kind send() writes. Events do not start
            // this way and are dropped.
            if (line->starts_with(R"({"id":)"))
                m_answers[std::stoi(line->substr(6))] = *line;
        }
        return "<no answer to " + std::to_string(id) + ">";
    }

    std::string call(ChildProcess& driver, const std::string& command, const json::Value& args = json::Value::object(),
                     std::chrono::milliseconds timeout = 20s) {
        const int id = send(driver, command, args);
        return answer(driver, id, timeout);
    }

    void expect_healthy(ChildProcess& driver) {
        // Has a short limit of its own, so a driver blocked by the request under test fails here
        // instead of waiting along with it. If that request's answer arrives first, answer() keeps
        // it.
        const auto reply = call(driver, "health_check", json::Value::object(), 5s);
        EXPECT_NE(reply.find(fault_health_answer), std::string::npos) << reply;
    }

    // A saved host for the test sshd, and the SFTP endpoint of `path` on it (password given).
    json::Value sftp_endpoint(ChildProcess& driver, const test_support::TestSshd& sshd, const fs::path& path) {
        // Each call saves another host in the driver's database and uses up a request id.
        const auto host = parsed(call(driver, "hosts_create",
                                      {{"input",
                                        {{"label", "fault sftp"},
                                         {"address", "127.0.0.1"},
                                         {"port", sshd.port()},
                                         {"username", test_support::TestSshd::user},
                                         {"authMethod", "password"}}}}));
        EXPECT_TRUE(host.contains("ok")) << json::write(host);
        return {{"protocol", "sftp"},
                {"path", path.string()},
                {"hostId", host.contains("ok") ? host["ok"]["id"] : json::Value()},
                {"password", test_support::TestSshd::password}};
    }

    static json::Value parsed(const std::string& line) {
        auto value = json::parse(line);
        // A line that is not JSON, such as the text for a missing answer, becomes a null value.
        // Callers then fail on their check for "ok" or "err" and print the raw reply.
        return value ? *value : json::Value();
    }

    fs::path database() const { return m_data.path() / "com.harbrekterminal.desktop" / "harbrek.db"; }

    // Holds the driver's data only. The transferred files are in m_dir, so the recursive chmod
    // that opens them to the SSH server's user does not touch the database.
    test_support::TempDir m_data;
    test_support::TempDir m_dir;
    int m_last_id = 0;
    // Answers read while waiting for another id. They stay here once stored, so ids must not be
    // reused without clearing the map.
    std::map<int, std::string> m_answers;
};

TEST_F(FaultRunsTest, FaultFtpServerKilledDuringADownloadAndAnUpload) {
    constexpr std::size_t file_bytes = 4u << 20;
    const fs::path remote = m_dir.path() / "remote";
    const fs::path local = m_dir.path() / "local";
    fs::create_directories(remote);
    fs::create_directories(local);
    fault_write_file(remote / "big.bin", file_bytes);
    fault_write_file(local / "up.bin", file_bytes);
    auto driver = start_driver();

    {
        // At 256 KiB per second the 4 MiB file takes about 16 seconds, while the kill comes after
        // the first 256 KiB. That leaves a wide margin for the transfer to be still running.
        FaultFtpServer server(remote, 256 * 1024);
        const fs::path destination = m_dir.path() / "downloads";
        const int id = send(*driver, "files_transfer",
                            fault_transfer(fault_ftp_endpoint(server.port(), "/"), {fault_item("/big.bin", "big.bin")},
                                           fault_local_endpoint(destination)));
        // Waits for bytes on disk rather than for a fixed time, so the server dies in the middle
        // of the data and not while the connection is being set up.
        ASSERT_TRUE(fault_wait_for_size(destination / "big.bin", 256 * 1024, 20s));
        server.kill();
        const auto reply = answer(*driver, id);
        const auto error = parsed(reply)["err"];
        // Checked before the message is read: a transfer that finished in spite of the kill has no
        // error object, and the reply is printed instead.
        ASSERT_TRUE(error.is_object()) << reply;
        EXPECT_TRUE(error["message"].get<std::string>().starts_with("Could not download /big.bin")) << reply;
        // The part that arrived may stay, but never with the whole file's size.
        EXPECT_LT(fault_size_or_zero(destination / "big.bin"), file_bytes);
        expect_healthy(*driver);
    }
    {
        FaultFtpServer server(remote, 256 * 1024);
        const int id = send(*driver, "files_transfer",
                            fault_transfer(fault_local_endpoint(local), {fault_item((local / "up.bin").string(), "up.bin")},
                                           fault_ftp_endpoint(server.port(), "/")));
        // The server stores uploads in a folder of this machine, so the progress of the upload can
        // be watched there directly.
        ASSERT_TRUE(fault_wait_for_size(remote / "up.bin", 256 * 1024, 20s));
        server.kill();
        const auto reply = answer(*driver, id);
        const auto error = parsed(reply)["err"];
        ASSERT_TRUE(error.is_object()) << reply;
        EXPECT_TRUE(error["message"].get<std::string>().starts_with("Could not upload /up.bin")) << reply;
        EXPECT_LT(fault_size_or_zero(remote / "up.bin"), file_bytes);
        expect_healthy(*driver);
    }
}

TEST_F(FaultRunsTest, FaultSftpServerKilledDuringATreeCopy) {
    constexpr int file_count = 1500;
    constexpr std::size_t file_bytes = 16 * 1024;
    test_support::TestSshd sshd;
    const fs::path remote = m_dir.path() / "remote";
    fs::create_directories(remote / "tree");
    for (int i = 0; i < file_count; ++i)
        fault_write_file(remote / "tree" / ("f" + std::to_string(i) + ".bin"), file_bytes);
    // The small files add up to about 23 MiB and this one adds 32 MiB, which gives the copy enough
    // work to be still running when the connections die.
    fault_write_file(remote / "tree" / "zz-last.bin", 32u << 20);
    (void)test_support::run_program({"chmod", "-R", "a+rwX", m_dir.path().string()});
    auto driver = start_driver();
    const auto source = sftp_endpoint(*driver, sshd, remote);
    const fs::path destination = m_dir.path() / "copy";
    const int id = send(*driver, "files_transfer",
                        fault_transfer(source, {{{"path", (remote / "tree").string()}, {"name", "tree"}, {"kind", "directory"}}},
                                       fault_local_endpoint(destination)));
    // Once a good part of the tree has arrived, the server's connection processes die.
    for (int waited = 0; waited < 2000; ++waited) {
        // Polls for up to 2000 rounds of 10 ms, about 20 seconds, until more than 100 entries have
        // arrived. The error code keeps a folder that does not exist yet from throwing.
        std::error_code error;
        if (fs::exists(destination / "tree", error) &&
            std::distance(fs::directory_iterator(destination / "tree", error), fs::directory_iterator()) > 100)
            break;
        std::this_thread::sleep_for(10ms);
    }
    const auto connections = sshd.connection_pids();
    ASSERT_GT(connections.size(), 1u) << "no connection to kill";
    // Spares the listening server itself and kills only the processes that serve connections.
    for (pid_t pid : connections)
        if (pid != sshd.pid())
            ::kill(pid, SIGKILL);

    const auto reply = answer(*driver, id, 60s);
    const auto error = parsed(reply)["err"];
    ASSERT_TRUE(error.is_object()) << reply << " (the copy ended before the server was killed)";
    EXPECT_FALSE(error["message"].get<std::string>().empty()) << reply;
    // Whatever stays has either its source's full content or less than its size.
    std::size_t whole = 0;
    for (const auto& entry : fs::directory_iterator(destination / "tree")) {
        const auto size = fault_size_or_zero(entry.path());
        const auto expected = fault_size_or_zero(remote / "tree" / entry.path().filename());
        // A shorter file is visibly incomplete and is allowed. One with the full size claims to be
        // a copy, so its bytes are compared below.
        if (size < expected)
            continue;
        ++whole;
        std::ifstream copied(entry.path(), std::ios::binary), original(remote / "tree" / entry.path().filename(), std::ios::binary);
        // With both ends given, std::equal also requires equal lengths, so a copy that is longer
        // than its source fails as well.
        EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(copied), {}, std::istreambuf_iterator<char>(original), {}))
            << entry.path() << " has its full size but not its content";
    }
    // The source holds 1501 files, the 1500 small ones and the large one. At least one of them
    // must be missing or short, otherwise the kill interrupted nothing.
    EXPECT_LT(whole, static_cast<std::size_t>(file_count) + 1);
    expect_healthy(*driver);
}

TEST_F(FaultRunsTest, FaultAFullDestinationFileSystemFailsTheDownloadNamingTheFile) {
    const fs::path remote = m_dir.path() / "remote";
    fs::create_directories(remote);
    fault_write_file(remote / "small.bin", 512 * 1024);
    fault_write_file(remote / "big.bin", 6u << 20);
    // The destination is a 4 MiB tmpfs that only the driver's private mount namespace sees; the
    // test reads it through /proc/<pid>/root.
    const fs::path mount_point = m_dir.path() / "small-disk";
    fs::create_directories(mount_point);
    // Tries the same mount in a namespace that vanishes with the command, so a machine that does
    // not permit it is recognised before the driver starts.
    auto probe = test_support::run_program(
        {"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=4m tmpfs \"$0\"", mount_point.string()});
    HARBREK_NEEDS(probe.status == 0, "a tmpfs in a private mount namespace (unshare -m): " + probe.err);

    // The shell receives the mount point as $0 and the driver as $1. Because exec replaces the
    // shell, the child's process id is the driver's own, which the path through /proc needs.
    auto driver = start_driver({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=4m tmpfs \"$0\" && exec \"$1\"",
                                mount_point.string(), HARBREK_DRIVER_BINARY});
    // relative_path() drops the leading slash. Appending an absolute path would discard everything
    // before it and lead to the test's own, empty view of the folder.
    const fs::path seen = fs::path("/proc") / std::to_string(driver->pid()) / "root" / mount_point.relative_path();
    FaultFtpServer server(remote, 0);

    const auto first = call(*driver, "files_transfer",
                            fault_transfer(fault_ftp_endpoint(server.port(), "/"), {fault_item("/small.bin", "small.bin")},
                                           fault_local_endpoint(mount_point)));
    EXPECT_EQ(first, R"({"id":1,"ok":{"files":1,"directories":0,"skipped":0}})");
    // Shows that the tmpfs is reachable and writable. With 512 KiB of its 4 MiB taken, the 6 MiB
    // file cannot fit.
    ASSERT_EQ(fault_size_or_zero(seen / "small.bin"), 512u * 1024);

    const auto reply = call(*driver, "files_transfer",
                            fault_transfer(fault_ftp_endpoint(server.port(), "/"), {fault_item("/big.bin", "big.bin")},
                                           fault_local_endpoint(mount_point)));
    const auto error = parsed(reply)["err"];
    ASSERT_TRUE(error.is_object()) << reply;
    EXPECT_TRUE(error["message"].get<std::string>().starts_with("Could not download /big.bin")) << reply;
    // The message has to give the reason as well as the file, so that a full disk can be told from
    // a lost connection.
    EXPECT_NE(error["message"].get<std::string>().find("space"), std::string::npos) << reply;
    // The partial file is removed: it is no copy, and it would keep the disk full.
    EXPECT_FALSE(fs::exists(seen / "big.bin"));
    EXPECT_EQ(fault_size_or_zero(seen / "small.bin"), 512u * 1024);

    // The same over SFTP from a saved host.
    test_support::TestSshd sshd;
    (void)test_support::run_program({"chmod", "-R", "a+rwX", m_dir.path().string()});
    // The partial FTP file is gone by now, so this download starts with the same free space and
    // has to run out in the same way.
    const auto sftp_source = sftp_endpoint(*driver, sshd, remote);
    const auto sftp_reply = call(*driver, "files_transfer",
                                 fault_transfer(sftp_source, {fault_item((remote / "big.bin").string(), "big.bin")},
                                                fault_local_endpoint(mount_point)));
    const auto sftp_error = parsed(sftp_reply)["err"];
    ASSERT_TRUE(sftp_error.is_object()) << sftp_reply;
    EXPECT_NE(sftp_error["message"].get<std::string>().find("big.bin"), std::string::npos) << sftp_reply;
    EXPECT_NE(sftp_error["message"].get<std::string>().find("space"), std::string::npos) << sftp_reply;
    EXPECT_FALSE(fs::exists(seen / "big.bin"));
    EXPECT_EQ(fault_size_or_zero(seen / "small.bin"), 512u * 1024);

    // The program's own listing agrees: nothing there with the size of the file that did not fit.
    const auto listing = parsed(call(*driver, "files_list", {{"endpoint", fault_local_endpoint(mount_point)}}));
    ASSERT_TRUE(listing.contains("ok")) << json::write(listing);
    for (const auto& entry : listing["ok"]["entries"]) {
        if (entry["name"] == "big.bin") {
            // The entry may be absent altogether; the check only forbids one that shows the full
            // 6291456 bytes.
            EXPECT_NE(entry["size"], json::Value(6u << 20)) << json::write(entry);
        }
    }
    expect_healthy(*driver);
}

TEST_F(FaultRunsTest, FaultALockedDatabaseAnswersTheDatabaseErrorAndRecovers) {
    auto driver = start_driver();
    ASSERT_NE(call(*driver, "snippets_create", {{"input", {{"name", "before"}, {"command", "ls"}}}}).find(R"("ok":)"),
              std::string::npos);

    // A second process holds the lock through the sqlite3 shell. The shell handles its input in
    // order, so once 'held' is printed the BEGIN before it has been run.
    ChildProcess holder(test_support::ChildOptions{{"sqlite3", database().string()}, {}, {}});
    holder.write_line("BEGIN EXCLUSIVE;");
    holder.write_line("SELECT 'held';");
    ASSERT_TRUE(holder.wait_stdout_containing("held", 10s));

    const auto started = std::chrono::steady_clock::now();
    // Sent without waiting, because the health check below has to be answered while this write is
    // still blocked.
    const int write = send(*driver, "snippets_create", {{"input", {{"name", "while locked"}, {"command", "pwd"}}}});
    // Other commands that need no lock keep answering meanwhile.
    expect_healthy(*driver);
    const auto reply = answer(*driver, write, 45s);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(reply, R"({"id":)" + std::to_string(write) + R"(,"err":)" + fault_database_error + "}");
    // Without this lower bound a write that gave up at once would pass too, since its error text
    // is the same.
    EXPECT_GE(waited, 4s) << "the write did not wait for the lock";
    expect_healthy(*driver);

    // Ends the transaction and with it the lock. The holder must be gone before the next write,
    // which is expected to succeed.
    holder.write_line("COMMIT;");
    holder.write_line(".quit");
    ASSERT_TRUE(holder.wait_exit(10s).has_value());
    const auto after = call(*driver, "snippets_create", {{"input", {{"name", "after"}, {"command", "id"}}}});
    EXPECT_NE(after.find(R"("ok":{)"), std::string::npos) << after;
    const auto list = call(*driver, "snippets_list");
    EXPECT_NE(list.find(R"("name":"after")"), std::string::npos) << list;
    // A write that was answered with an error must not turn up later, once the lock is free.
    EXPECT_EQ(list.find("while locked"), std::string::npos) << list;
}

TEST_F(FaultRunsTest, FaultKilledDuringABurstOfWritesKeepsEveryAnsweredRow) {
    std::vector<std::string> answered;
    {
        auto driver = start_driver();
        // All 400 requests are written before any answer is looked at, so a queue of writes is
        // under way when the kill comes.
        for (int i = 0; i < 400; ++i)
            send(*driver, "snippets_create", {{"input", {{"name", "burst " + std::to_string(i)}, {"command", "true"}}}});
        // Kill it once some, not all, of the writes have answered.
        for (int i = 0; i < 4000 && driver->stdout_lines().size() < 40; ++i)
            std::this_thread::sleep_for(5ms);
        // SIGKILL cannot be caught, so the driver gets no chance to flush or close anything: only
        // what had already been committed can survive.
        driver->send_signal(SIGKILL);
        ASSERT_TRUE(driver->wait_exit(10s).has_value());
        for (const auto& line : driver->stdout_lines()) {
            const auto value = parsed(line);
            // Only lines that report success count as a promise that the row was stored.
            if (value.contains("ok"))
                answered.push_back(value["ok"]["id"].get<std::string>());
        }
    }
    ASSERT_GE(answered.size(), 40u);
    EXPECT_LT(answered.size(), 400u) << "every write answered before the kill";
    // The new process is numbered from 1 again. An answer kept under the same id would otherwise
    // be returned without reading the new driver's line.
    m_last_id = 0;
    m_answers.clear();
    auto restarted = start_driver();
    const auto list = parsed(call(*restarted, "snippets_list"));
    ASSERT_TRUE(list.contains("ok")) << json::write(list);
    std::set<std::string> stored;
    for (const auto& snippet : list["ok"])
        stored.insert(snippet["id"].get<std::string>());
    // Checked in one direction only: a row may have been stored just before the kill without its
    // answer getting out, which is no loss.
    for (const auto& id : answered)
        EXPECT_TRUE(stored.contains(id)) << "answered snippet " << id << " is gone";
    expect_healthy(*restarted);
}

TEST_F(FaultRunsTest, FaultAStoppedSecretServiceEndsAKeyReadWithTheKeychainErrorAtItsLimit) {
    // Declared before the driver and therefore destroyed after it, so the session outlasts the
    // program that uses it.
    test_support::SecretServiceSession secrets;
    auto driver = start_driver({HARBREK_DRIVER_BINARY}, {{"HARBREK_SECRET_SERVICE_TIMEOUT", "3"}});
    const auto key = parsed(call(*driver, "keys_create", {{"input", {{"name", "fault key"}}}}));
    ASSERT_TRUE(key.contains("ok")) << json::write(key);
    const std::string key_id = key["ok"]["id"].get<std::string>();

    // The daemon that answers this session's bus.
    auto owner = test_support::run_program({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                            "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                            "string:org.freedesktop.secrets"});
    // The reply ends in the type and the number, for example "uint32 1234". The text after the
    // last space is the process id, and stoi ignores a line break behind it.
    const auto pid_text = owner.out.substr(owner.out.find_last_of(' ') + 1);
    const pid_t daemon_pid = std::stoi(pid_text);
    // Zero and negative numbers would make kill() signal whole groups of processes, and 1 is the
    // system's first process.
    ASSERT_GT(daemon_pid, 1) << owner.out << owner.err;
    // A stopped process stays alive but answers nothing, so the key read hangs until its time
    // limit instead of failing at once as it could with a dead daemon.
    ASSERT_EQ(::kill(daemon_pid, SIGSTOP), 0);
    // Continues the daemon even when an ASSERT below leaves the case early. Being declared last,
    // it is destroyed before the driver and the session, which then meet a running daemon again. A
    // second SIGCONT does no harm.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{daemon_pid};

    const json::Value request = {{"hostId", "host_1"},   {"hostLabel", "Fault"}, {"address", "127.0.0.1"},
                                 {"port", 1},            {"username", "nobody"}, {"authMethod", "key"},
                                 {"privateKey", key_id}, {"cols", 80},           {"rows", 24}};
    const auto started = std::chrono::steady_clock::now();
    const int read = send(*driver, "ssh_connect", {{"request", request}});
    expect_healthy(*driver);
    const auto reply = answer(*driver, read, 30s);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(reply, R"({"id":)" + std::to_string(read) +
                         R"(,"err":{"code":"KEYCHAIN","message":"The selected key could not be loaded from the keychain. )"
                         R"(Open Manage keys and import the same private key file again to restore it."}})");
    // The driver was started with the limit set to 3, so an earlier answer would mean that the
    // read had failed for some other reason than the wait.
    EXPECT_GE(waited, 3s);
    EXPECT_LT(waited, 20s) << "the lowered limit was not used";
    expect_healthy(*driver);

    ::kill(daemon_pid, SIGCONT);
    const auto listed = call(*driver, "keys_list");
    // The failed read must not have cost the key its entry: it is still listed once the daemon
    // runs again.
    EXPECT_NE(listed.find(key_id), std::string::npos) << listed;
    expect_healthy(*driver);
}

} // namespace
