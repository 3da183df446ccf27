// TestSshd, SilentListener and ClosedPort.
#include "support/sshd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "runtime/runtime.h"
#include "storage/models/common.h"
#include "storage/repositories/known_hosts.h"
#include "support/secret_service.h"

namespace test_support {

// Binding to port 0 lets the kernel choose, and getsockname() reads the choice back. The socket is
// closed so that the caller's server can bind the number itself; unlike ClosedPort, nothing holds
// it in between.
std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The caller owns the returned descriptor and closes it. The result is -1 when the port cannot be
// bound, for example because another socket holds it.
int listen_on_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The socket is bound but never listens: connections are refused, while the open descriptor keeps
// other programs from taking the port and answering on it.
ClosedPort::ClosedPort() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no loopback port could be bound");
    m_port = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() {
    ::close(m_fd);
}

std::string ClosedPort::http_url() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

// Probes with a real connection that is closed at once, so the server under test sees each
// successful probe as a client.
bool accepts_connections(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void ensure_user() {
    // The static's initializer runs once per process, so further TestSshd objects skip the setup.
    static const bool ready = [] {
        // ctest runs test processes in parallel: one of them creates the user, under a lock
        // shared by all of them (useradd itself fails when another process holds /etc/passwd).
        const int lock = ::open("/tmp/harbrek-test-user.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lock >= 0)
            ::flock(lock, LOCK_EX);
        if (run_program({"id", TestSshd::user}).status != 0)
            run_program({"useradd", "-m", "-s", "/bin/bash", TestSshd::user});
        // The password is set on every first use, not only after useradd, so a user left from an
        // earlier run still matches the constant.
        run_program({"chpasswd"}, std::string(TestSshd::user) + ":" + TestSshd::password + "\n");
        // sshd's privilege separation directory on Debian-like systems; sshd refuses to start when
        // its directory is missing.
        fs::create_directories("/run/sshd");
        // Closing the descriptor releases the flock and lets the next test process in.
        if (lock >= 0)
            ::close(lock);
        return true;
    }();
    (void)ready;
}

pid_t parent_of(pid_t pid) {
    // Plain read(2): the process may end between the open and the read (ESRCH), which a stream
    // would turn into an exception.
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buffer[1024];
    const ssize_t length = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (length <= 0)
        return -1;
    const std::string text(buffer, static_cast<std::size_t>(length));
    // The program name sits in parentheses and may itself hold spaces or ")", so parsing starts
    // after the last one. "812 (sshd) S 640 ..." gives state S and parent 640.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    char state = 0;
    pid_t parent = -1;
    std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent);
    // A zombie gets no parent, so an ended process that is not reaped yet does not count as a
    // connection.
    return state == 'Z' ? -1 : parent;
}

} // namespace

TestSshd::TestSshd() {
    ensure_user();
    // sshd opens the authorized keys as the user logging in, who must be able to pass through this
    // folder; temp folders are commonly private to their owner.
    fs::permissions(m_dir.path(), fs::perms(0755));
    fs::create_directories(m_dir.path() / "auth");
    fs::permissions(m_dir.path() / "auth", fs::perms(0755));
    make_host_key();
    const auto client_key = (m_dir.path() / "client_ed25519").string();
    run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", client_key});
    std::ifstream public_key(client_key + ".pub");
    std::string line;
    std::getline(public_key, line);
    authorize(line);
    // The port is chosen once and kept by every restart, so a client can reconnect to the same
    // address.
    m_port = free_port();
    write_config();
    start();
}

TestSshd::~TestSshd() {
    stop();
}

pid_t TestSshd::pid() const {
    return m_server ? m_server->pid() : -1;
}

void TestSshd::make_host_key() {
    const auto path = m_dir.path() / "host_ed25519";
    // ssh-keygen asks before overwriting an existing key, so the old pair is removed first.
    fs::remove(path);
    fs::remove(path.string() + ".pub");
    run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path.string()});
}

void TestSshd::start() {
    // -D keeps sshd in the foreground, so the ChildProcess pid is the listener's own, the root of
    // the search in connection_pids(). -E appends, so log() spans restarts.
    m_server = std::make_unique<ChildProcess>(ChildOptions{
        .argv = {"/usr/sbin/sshd", "-f", (m_dir.path() / "sshd_config").string(), "-D", "-E",
                 (m_dir.path() / "sshd.log").string()},
        .set_env = {},
        .unset_env = {}});
    // 200 tries with 50 ms between them give sshd about 10 seconds to answer.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (accepts_connections(m_port))
            return;
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("the test sshd did not start");
}

void TestSshd::stop() {
    if (!m_server)
        return;
    // The connection processes outlive the listener and are found only through their parent links,
    // which lead elsewhere once it has ended. They are therefore listed and killed before m_server
    // is reset.
    for (pid_t child : connection_pids())
        ::kill(child, SIGKILL);
    m_server.reset();
}

std::vector<pid_t> TestSshd::connection_pids() const {
    // One snapshot of all processes is taken first, then searched level by level from the
    // listener. With listener 640, 812 under 640 and 815 under 812, below grows to 640, 812, 815
    // and the result is 812, 815.
    std::vector<std::pair<pid_t, pid_t>> processes; // pid, parent
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t candidate = std::stoi(name);
        processes.emplace_back(candidate, parent_of(candidate));
    }
    std::vector<pid_t> below{pid()};
    // Goes by index because below grows inside the loop, which would invalidate iterators.
    for (std::size_t i = 0; i < below.size(); ++i) {
        for (const auto& [candidate, parent] : processes) {
            if (parent == below[i])
                below.push_back(candidate);
        }
    }
    below.erase(below.begin());
    return below;
}

std::string TestSshd::fingerprint() const {
    auto scanned = run_program({"ssh-keyscan", "-t", "ed25519", "-p", std::to_string(m_port), "127.0.0.1"});
    auto listed = run_program({"ssh-keygen", "-lf", "-"}, scanned.out);
    const auto first_space = listed.out.find(' ');
    return listed.out.substr(first_space + 1, listed.out.find(' ', first_space + 1) - first_space - 1);
}

std::string TestSshd::client_key_path() const {
    return (m_dir.path() / "client_ed25519").string();
}

void TestSshd::authorize(const std::string& public_key_line) {
    // Appends, so keys authorized earlier stay valid. sshd reads the file at each login, so no
    // restart is needed; the name must match the authorized_keys_%u pattern in the config.
    std::ofstream(m_dir.path() / "auth" / (std::string("authorized_keys_") + user), std::ios::app)
        << public_key_line << "\n";
}

// Rewrites the whole file from the members, so settings made by one restart survive the next. The
// extra lines come last: sshd keeps the first value of a single-valued keyword, so they can add
// settings but not override those above.
void TestSshd::write_config() {
    std::ofstream(m_dir.path() / "sshd_config")
        << "Port " << m_port << "\nListenAddress 127.0.0.1\nHostKey " << (m_dir.path() / "host_ed25519").string()
        << "\nPidFile " << (m_dir.path() / "sshd.pid").string() << "\nAuthorizedKeysFile "
        << (m_dir.path() / "auth").string() << "/authorized_keys_%u\nStrictModes no\nUsePAM no\n"
        << "PasswordAuthentication yes\nPubkeyAuthentication yes\nKbdInteractiveAuthentication no\n"
        << "AllowTcpForwarding yes\nSubsystem sftp " << m_sftp_subsystem << "\nLogLevel VERBOSE\n"
        << "MaxSessions " << m_max_sessions << "\n"
        << m_extra_config;
}

void TestSshd::restart_with_config_lines(const std::string& lines) {
    stop();
    // Replaces the earlier extra lines. A missing final newline is added, and empty text restores
    // the plain config.
    m_extra_config = lines.ends_with('\n') || lines.empty() ? lines : lines + "\n";
    write_config();
    start();
}

void TestSshd::restart_with_sftp_subsystem(const std::string& command) {
    stop();
    m_sftp_subsystem = command;
    write_config();
    start();
}

void TestSshd::restart_with_max_sessions(int sessions) {
    stop();
    m_max_sessions = sessions;
    write_config();
    start();
}

std::string TestSshd::log() const {
    std::ifstream file(m_dir.path() / "sshd.log");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void TestSshd::restart_with_new_host_key() {
    stop();
    // The new key takes the old path, so the config stays as it is; the restart makes sshd load
    // it.
    make_host_key();
    start();
}

SilentListener::SilentListener() {
    // Nothing here accepts: the kernel completes the handshake from the backlog, so a client
    // connects and then waits for bytes that never come.
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_socket, 8);
    socklen_t length = sizeof address;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    ::close(m_socket);
}

void trust_server_key(const std::shared_ptr<storage::Pool>& pool, const TestSshd& server) {
    namespace known_hosts = storage::repositories::known_hosts;
    // The entry is stored under host and port with the key the server shows now. After
    // restart_with_new_host_key() it still holds the old fingerprint, which is how a changed key
    // can be staged.
    auto stored = runtime::block_on(known_hosts::upsert(pool, {.id = storage::models::new_uuid(),
                                                               .address = known_hosts::host_identity("127.0.0.1", server.port()),
                                                               .algorithm = "ed25519",
                                                               .fingerprint = server.fingerprint(),
                                                               .key_type = "ssh-ed25519",
                                                               .now = 1}));
    EXPECT_TRUE(stored.has_value()) << (stored ? "" : stored.error().message);
}

} // namespace test_support
