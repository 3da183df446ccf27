// PyFtpServer and ScriptedFtpServer.
#include "support/ftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

#include "support/sshd.h"

namespace test_support {

namespace {

using namespace std::chrono_literals;

// How often a waiting server thread looks whether it should stop.
constexpr int stop_check_ms = 50;
// How long the scripted server waits for the client's data connection.
constexpr std::chrono::milliseconds data_accept_limit = 10s;

// A send may take only part of the text, so the loop drops what went out and offers the rest.
// MSG_NOSIGNAL turns a peer that has hung up into an error return; without it SIGPIPE could end
// the whole test program. On an error the remaining text is dropped silently.
void send_text(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void send_line(int fd, const std::string& line) {
    send_text(fd, line + "\r\n");
}

// A listening socket on 127.0.0.1 with a port of the system's choice.
int listen_anywhere(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still 0, which lets the system pick a free one at bind;
    // getsockname must come after that to learn which. On failure the caller's port is left
    // untouched.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

PyFtpServer::PyFtpServer() {
    m_port = free_port();
    ChildOptions options;
    options.argv = {"/usr/bin/python3",     "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(m_port), "-d",
                    m_root.path().string(), "-u", user,        "-P", password,    "-w"};
    m_server = std::make_unique<ChildProcess>(options);
    // The wait for the child's exit doubles as the pause between attempts: up to 200 rounds of 50
    // ms, about 10 s. A server that dies early ends the loop at once instead of using up the whole
    // wait.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (accepts_connections(m_port))
            return;
        if (m_server->wait_exit(50ms))
            break;
    }
    throw std::runtime_error("pyftpdlib did not start");
}

// Members go in reverse order of declaration, so the server process is released before the folder
// it serves.
PyFtpServer::~PyFtpServer() = default;

void PyFtpServer::stop() {
    m_server.reset();
}

ScriptedFtpServer::ScriptedFtpServer(FtpScript script) : m_script(std::move(script)) {
    m_listener = listen_anywhere(m_port);
    if (m_listener < 0)
        throw std::runtime_error("the scripted FTP server cannot listen");
    // The thread starts last, since it reads the listener and the script as soon as it runs.
    m_thread = std::thread([this] { serve(); });
}

// The order matters: the flag lets the thread leave its loops, the join waits for that, and only
// then is the listener closed. Closing it earlier would leave the thread polling a descriptor that
// may already belong to something else.
ScriptedFtpServer::~ScriptedFtpServer() {
    stop();
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
}

std::vector<std::string> ScriptedFtpServer::commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}

std::map<std::string, std::string> ScriptedFtpServer::stored() const {
    std::lock_guard lock(m_mutex);
    return m_stored;
}

void ScriptedFtpServer::hold_downloads() {
    std::lock_guard lock(m_mutex);
    m_hold = true;
    // Clears the mark of an earlier held download, which releasing does not do; otherwise the next
    // wait would succeed at once.
    m_holding = false;
}

// Returns at once when a download is already held, so the call may come before or after the RETR
// arrives. The condition variable is shared with the held transfer itself, and each side checks
// its own predicate.
bool ScriptedFtpServer::wait_for_held_download(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_holding; });
}

void ScriptedFtpServer::release_downloads() {
    std::lock_guard lock(m_mutex);
    m_hold = false;
    m_changed.notify_all();
}

// Setting the flag under the mutex keeps a held RETR from checking its predicate, missing the
// notification and then sleeping on. Loops that poll don't need the notification: they see the
// flag after their current wait of at most 50 ms.
void ScriptedFtpServer::stop() {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_changed.notify_all();
}

void ScriptedFtpServer::serve() {
    while (!m_stopping) {
        pollfd entry{m_listener, POLLIN, 0};
        // The timeout brings the loop back to the flag when no client comes. A second client waits
        // in the listen queue until the current connection is over.
        if (::poll(&entry, 1, stop_check_ms) <= 0)
            continue;
        const int control = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (control < 0)
            continue;
        serve_connection(control);
        ::close(control);
    }
}

namespace {

// Reads the socket line by line (line ends removed); false at the end of the stream or once the
// server stops.
struct LineReader {
    int fd;
    const std::atomic<bool>& stopping;
    std::string pending;

    bool next(std::string& line) {
        for (;;) {
            // One receive can bring several commands, so buffered lines are handed out before the
            // socket is read again. From "USER a\r\nPASS b\r\n" the first call gives "USER a" and
            // leaves "PASS b\r\n" for the next. Text without a line end is dropped when the stream
            // ends.
            if (const auto end = pending.find('\n'); end != std::string::npos) {
                line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line.ends_with('\r'))
                    line.pop_back();
                return true;
            }
            if (stopping)
                return false;
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, stop_check_ms) <= 0)
                continue;
            char buffer[4096];
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                return false;
            pending.append(buffer, static_cast<std::size_t>(count));
        }
    }
};

// Waits for the client's data connection on the passive listener, which it closes.
int accept_data(int& listener, const std::atomic<bool>& stopping) {
    const auto deadline = std::chrono::steady_clock::now() + data_accept_limit;
    int data = -1;
    while (data < 0 && !stopping && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{listener, POLLIN, 0};
        if (::poll(&entry, 1, stop_check_ms) > 0)
            data = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ::close(listener);
    // The caller's variable is cleared through the reference, so a later close_passive() does not
    // close the same descriptor number twice.
    listener = -1;
    return data;
}

} // namespace

// Runs on the server thread until QUIT, the end of the stream, a missing data connection or a
// stop; the caller then closes the control socket. The script is read without the lock because
// nothing changes it once the thread runs, while the recorded commands and uploads are shared with
// the test and need it.
void ScriptedFtpServer::serve_connection(int control) {
    send_line(control, "220 Scripted FTP server ready.");
    LineReader reader{control, m_stopping, {}};
    std::string cwd = "/";
    int passive = -1;
    const auto close_passive = [&] {
        if (passive >= 0)
            ::close(passive);
        passive = -1;
    };
    std::string line;
    while (reader.next(line)) {
        {
            // Recorded before any answer goes out, so a client that has its reply can count on the
            // command being in commands().
            std::lock_guard lock(m_mutex);
            m_commands.push_back(line);
        }
        // Only the first blank splits the line, so "STOR a b.txt" keeps "a b.txt" whole. Without a
        // blank the whole line is the verb and the argument is empty.
        const auto blank = line.find(' ');
        const std::string verb = line.substr(0, blank);
        const std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);

        if (verb == "USER") {
            send_line(control, "331 Password required.");
        } else if (verb == "PASS") {
            send_line(control, "230 Logged in.");
        } else if (verb == "TYPE") {
            send_line(control, "200 Type set.");
        } else if (verb == "CWD") {
            // Kept exactly as sent, not joined to the previous folder, and used as the listings
            // key by a LIST without a path.
            cwd = argument;
            send_line(control, "250 Directory changed.");
        } else if (verb == "MKD") {
            send_line(control, "257 \"" + argument + "\" created.");
        } else if (verb == "DELE" || verb == "RMD") {
            send_line(control, "250 Removed.");
        } else if (verb == "QUIT") {
            send_line(control, "221 Goodbye.");
            break;
        } else if (verb == "PASV") {
            // Each PASV replaces the listener of an earlier one that was never used.
            close_passive();
            std::uint16_t port = 0;
            passive = listen_anywhere(port);
            // The port travels as two decimal bytes, high one first: 50000 is sent as 195,80,
            // since 195 * 256 + 80 = 50000.
            send_line(control, "227 Entering Passive Mode (" + m_script.passive_host + "," +
                                   std::to_string(port / 256) + "," + std::to_string(port % 256) + ").");
        } else if (verb == "LIST") {
            const std::string path = argument.empty() ? cwd : argument;
            const auto found = m_script.listings.find(path);
            if ((m_script.refuse_list_with_path && !argument.empty()) || found == m_script.listings.end()) {
                // A refused transfer never reaches accept_data(), which would have closed the
                // listener, so it is closed here. The same goes for a refused RETR.
                close_passive();
                send_line(control, "550 No such directory.");
                continue;
            }
            const int data = accept_data(passive, m_stopping);
            if (data < 0)
                break;
            send_line(control, "150 Here comes the listing.");
            if (m_script.stall_listing) {
                // The client has its 150 but gets neither data nor an end of stream until the
                // server stops; the control connection then ends without a 226.
                while (!m_stopping)
                    std::this_thread::sleep_for(std::chrono::milliseconds(stop_check_ms));
                ::close(data);
                break;
            }
            for (const auto& entry : found->second)
                send_text(data, entry + "\r\n");
            ::close(data);
            send_line(control, "226 Listing sent.");
        } else if (verb == "RETR") {
            const auto found = m_script.files.find(argument);
            if (found == m_script.files.end()) {
                close_passive();
                send_line(control, "550 No such file.");
                continue;
            }
            const int data = accept_data(passive, m_stopping);
            if (data < 0)
                break;
            send_line(control, "150 Sending the file.");
            {
                // The hold comes after the 150 and with the data connection open, so the client is
                // caught in mid-transfer. The wait gives up the mutex, which lets the test call
                // release_downloads() or stop().
                std::unique_lock lock(m_mutex);
                if (m_hold) {
                    m_holding = true;
                    m_changed.notify_all();
                    m_changed.wait(lock, [this] { return !m_hold || m_stopping; });
                }
            }
            // The wait also ends on a stop, so the flag decides here whether the content is still
            // sent.
            if (m_stopping) {
                ::close(data);
                break;
            }
            send_text(data, found->second);
            ::close(data);
            send_line(control, "226 Transfer complete.");
        } else if (verb == "STOR") {
            const int data = accept_data(passive, m_stopping);
            if (data < 0)
                break;
            send_line(control, "150 Ready for the file.");
            std::string content;
            char buffer[4096];
            // The client marks the end of the upload by closing the data connection; there is no
            // length to count.
            for (ssize_t count; (count = ::recv(data, buffer, sizeof buffer, 0)) > 0;)
                content.append(buffer, static_cast<std::size_t>(count));
            ::close(data);
            {
                // Stored before the 226, so a client that has seen the transfer complete finds the
                // content in stored(). A second upload to the same path replaces the first.
                std::lock_guard lock(m_mutex);
                m_stored[argument] = std::move(content);
            }
            send_line(control, "226 Transfer complete.");
        } else {
            send_line(control, "502 Command not implemented.");
        }
    }
    close_passive();
}

} // namespace test_support
