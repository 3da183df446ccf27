// The FTP client: command framing, replies, passive data connections and the time limits.
#include "services/files/ftp/ftp_client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include <re2/re2.h>

#include "error/os_error.h"
#include "json/utf8.h"

namespace services::files::ftp {

namespace {

using Milliseconds = std::chrono::milliseconds;

// Bytes moved per read of a data connection or a local file.
constexpr std::size_t chunk_bytes = 128 * 1024;
// A reply line, or the text of a multi-line reply, longer than this is no FTP reply.
constexpr std::size_t max_reply_line_bytes = 64 * 1024;
// QUIT only says goodbye: a server that does not answer at once is not waited for.
constexpr Milliseconds quit_limit{5'000};

// Takes the number as an argument rather than reading errno, since callers may get it from
// getsockopt or as ETIMEDOUT from a wait.
FtpError connection_error(int error_number) {
    return {"Connection error: " + error::os_error_text(error_number), std::nullopt};
}

FtpError closed_by_server() {
    return {"Connection error: the server closed the connection", std::nullopt};
}

FtpError invalid_syntax() {
    return {"Response contains an invalid syntax", std::nullopt};
}

// Code 550 with the text "No such file" reads "Invalid response: [550] No such file".
FtpError unexpected_reply(int code, const std::string& text) {
    return {"Invalid response: [" + std::to_string(code) + "] " + text, std::nullopt};
}

bool is_one_of(int code, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

FtpError invalid_address(std::string reason) {
    return {"Invalid address: " + std::move(reason), std::nullopt};
}

// The cast matters: where char is signed, the bytes of a UTF-8 name are negative, would count as
// below 0x20, and every such name would be refused.
bool holds_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// The refusal of an argument that could break the command line it is sent on.
AppError refused_argument(std::string_view verb) {
    // The verb tells whether the bad text was a login or a path, so the user is told which one to
    // correct.
    if (verb == "USER" || verb == "PASS")
        return AppError::validation("The FTP login cannot contain line breaks or control characters.");
    return AppError::validation("That file name is not allowed.");
}

// 0 once the descriptor is ready for the events, ETIMEDOUT when the limit passes first, or errno.
int wait_for(int fd, short events, Milliseconds limit) {
    // A fixed deadline on the steady clock: interrupted or repeated polls do not extend the limit,
    // and a change of the system time does not move it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
        // With exactly 0 left the loop still polls once, so a zero limit tests for readiness
        // without waiting.
        if (left.count() < 0)
            return ETIMEDOUT;
        pollfd entry{fd, events, 0};
        // Capped at 60,000 ms so that a large limit fits poll's int; the loop then polls again
        // until the deadline.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        // Also true for an error or a hang-up on the descriptor; the caller's next socket call
        // then reports what happened.
        if (ready > 0)
            return 0;
        if (ready < 0 && errno != EINTR)
            return errno;
    }
}

// 0 once every byte is sent, or errno; each wait for room gets the whole limit.
int send_all(int fd, std::string_view bytes, Milliseconds limit) {
    while (!bytes.empty()) {
        if (const int failed = wait_for(fd, POLLOUT, limit))
            return failed;
        // MSG_NOSIGNAL turns a connection closed by the peer into EPIPE instead of a SIGPIPE that
        // could end the process. MSG_DONTWAIT keeps the call from blocking past the limit if the
        // room is gone again.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (sent < 0)
            return errno;
        // A send may take just part of the bytes; the rest goes out in the next round.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return 0;
}

// Bytes read (0 at the end of the stream), or the negated errno.
ssize_t receive_some(int fd, char* buffer, std::size_t size, Milliseconds limit) {
    for (;;) {
        // Errors are negated so that one return value can carry both a byte count and an errno;
        // callers turn the sign back.
        if (const int failed = wait_for(fd, POLLIN, limit))
            return -failed;
        const ssize_t count = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (count >= 0)
            return count;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return -errno;
    }
}

// The three digits of a reply line, when it starts with them.
std::optional<int> reply_code(std::string_view line) {
    // The size is tested first, because the digits are read through begin() + 3.
    if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// The text after "NNN " or "NNN-".
std::string_view reply_text(std::string_view line) {
    // A bare "220" or "220 " has no text and gives an empty view. The view points into the line,
    // so it must not outlive it.
    return line.size() > 4 ? line.substr(4) : std::string_view();
}

std::vector<std::string> split_lines(const std::string& data) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t end = data.find('\n', at);
        // A last line without a line break still counts. A break at the very end adds no empty
        // line, but an empty line in the middle is kept.
        if (end == std::string::npos)
            end = data.size();
        std::string_view line(data.data() + at, end - at);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // A server may send names in another encoding; bytes that are not UTF-8 are replaced here,
        // so such a name may differ from the one on the server.
        lines.push_back(json::to_utf8_lossy(line));
        at = end + 1;
    }
    return lines;
}

FtpError data_connection_open() {
    return {"Data connection is already open", std::nullopt};
}

// Marks the client's transfer as running for the scope of one LIST, RETR or STOR.
class TransferMark {
public:
    // The destructor clears the flag on every way out, errors included. The mark refers to the
    // client's own field, so the client must stay in place while it exists.
    explicit TransferMark(bool& transferring) : m_transferring(transferring) { m_transferring = true; }
    ~TransferMark() { m_transferring = false; }
    TransferMark(const TransferMark&) = delete;
    TransferMark& operator=(const TransferMark&) = delete;

private:
    bool& m_transferring;
};

// The port of a 227 reply's "h1,h2,h3,h4,p1,p2"; its host part is read and ignored.
std::expected<std::uint16_t, FtpError> passive_port(const std::string& text) {
    // A partial match, so the numbers are found with or without brackets and words around them.
    static const re2::RE2 numbers(R"((\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}))");
    int values[6];
    if (!re2::RE2::PartialMatch(text, numbers, &values[0], &values[1], &values[2], &values[3], &values[4], &values[5]))
        return std::unexpected(invalid_address("the passive-mode reply names no address"));
    // The pattern lets three digits through, up to 999, which no byte of an address or port can
    // hold.
    for (const int value : values) {
        if (value > 255)
            return std::unexpected(invalid_address("the passive-mode reply holds a number above 255"));
    }
    // The port comes as a high and a low byte: "10,0,0,5,195,80" gives 195 * 256 + 80 = 50000.
    // With both at most 255 the result cannot exceed 65535, so the cast below loses nothing.
    const int port = values[4] * 256 + values[5];
    if (port == 0)
        return std::unexpected(invalid_address("the passive-mode reply names port 0"));
    return static_cast<std::uint16_t>(port);
}

} // namespace

// The error is a plain errno value, ETIMEDOUT when the limit passes. The socket closes itself on
// each failing return.
std::expected<runtime::UniqueFd, int> connect_within(const sockaddr* address, socklen_t length, Milliseconds limit) {
    // Non-blocking from the start; a blocking connect would wait as long as the system likes, not
    // as long as the limit says.
    runtime::UniqueFd socket(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
        return std::unexpected(errno);
    if (::connect(socket.get(), address, length) == 0)
        return socket;
    // Both values mean that the connection is still being made in the background, so it is waited
    // for and connect is not called again.
    if (errno != EINPROGRESS && errno != EINTR)
        return std::unexpected(errno);
    if (const int failed = wait_for(socket.get(), POLLOUT, limit))
        return std::unexpected(failed);
    // Writable means only that the attempt has ended. SO_ERROR tells how: 0 for connected,
    // otherwise the reason, such as a refused connection.
    int outcome = 0;
    socklen_t size = sizeof outcome;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &outcome, &size) != 0)
        return std::unexpected(errno);
    if (outcome != 0)
        return std::unexpected(outcome);
    return socket;
}

FtpResult<FtpClient> FtpClient::start(runtime::UniqueFd control, FtpLimits limits) {
    // Sockets stay non-blocking: every read and write waits through poll under its limit.
    const int flags = ::fcntl(control.get(), F_GETFL);
    // The flags are read first so that the others set on the descriptor survive.
    if (flags < 0 || ::fcntl(control.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return std::unexpected(connection_error(errno));
    // The client owns the control connection from here on, so a failed greeting closes it on
    // return.
    FtpClient client(std::move(control), limits);
    for (;;) {
        auto greeting = client.read_reply(limits.io);
        if (!greeting)
            return std::unexpected(std::move(greeting).error());
        // 120: "ready in a few minutes"; the real greeting follows.
        if (greeting->code == 120)
            continue;
        if (greeting->code != 220)
            return std::unexpected(unexpected_reply(greeting->code, greeting->text));
        return client;
    }
}

// A line break inside an argument would end the command and make the server read the rest as
// another one, so it is refused before a byte is sent. That error has an empty text and carries a
// ready AppError instead.
FtpResult<void> FtpClient::send_command(std::string_view verb, std::optional<std::string_view> argument) {
    if (argument && holds_control_character(*argument))
        return std::unexpected(FtpError{"", refused_argument(verb)});
    // "CWD" with "/a" becomes "CWD /a" and a line end. An argument that is present but empty still
    // sends the blank after the verb.
    std::string line(verb);
    if (argument)
        line.append(" ").append(*argument);
    line.append("\r\n");
    if (const int failed = send_all(m_control.get(), line, m_limits.io))
        return std::unexpected(connection_error(failed));
    return {};
}

FtpResult<std::string> FtpClient::read_line(Milliseconds limit) {
    for (;;) {
        // Bytes after the line break stay in m_pending for the next call, since one read can bring
        // several lines or replies.
        if (const std::size_t end = m_pending.find('\n'); end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            // Lines ended by a bare line feed are accepted as well.
            if (line.ends_with('\r'))
                line.pop_back();
            return line;
        }
        // Reached while no full line is buffered, so a server that sends without line breaks
        // cannot make the buffer grow without end.
        if (m_pending.size() > max_reply_line_bytes)
            return std::unexpected(invalid_syntax());
        char buffer[4096];
        // The limit applies to each wait for more bytes, not to the whole line.
        const ssize_t count = receive_some(m_control.get(), buffer, sizeof buffer, limit);
        if (count < 0)
            return std::unexpected(connection_error(static_cast<int>(-count)));
        if (count == 0)
            return std::unexpected(closed_by_server());
        m_pending.append(buffer, static_cast<std::size_t>(count));
    }
}

FtpResult<FtpClient::Reply> FtpClient::read_reply(Milliseconds limit) {
    auto first = read_line(limit);
    if (!first)
        return std::unexpected(std::move(first).error());
    const auto code = reply_code(*first);
    // The code must be followed by a blank, a hyphen or nothing; "2200 ok" is not taken for a 220
    // reply.
    if (!code || (first->size() > 3 && (*first)[3] != ' ' && (*first)[3] != '-'))
        return std::unexpected(invalid_syntax());
    Reply reply{*code, std::string(reply_text(*first))};
    if (first->size() <= 3 || (*first)[3] != '-')
        return reply;
    // A multi-line reply ends with a line of the same code followed by a blank.
    for (;;) {
        auto next = read_line(limit);
        if (!next)
            return std::unexpected(std::move(next).error());
        // A line with another code, or with the same code and a hyphen, is still part of the text.
        const bool last = reply_code(*next) == code && next->size() >= 4 && (*next)[3] == ' ';
        // Inner lines are kept whole and the last one loses its code: "230-Welcome", "Be nice" and
        // "230 Done" give the text "Welcome Be nice Done".
        const std::string_view text = last ? reply_text(*next) : std::string_view(*next);
        // Each line has its own bound in read_line; this one bounds their sum.
        if (reply.text.size() + text.size() > max_reply_line_bytes)
            return std::unexpected(invalid_syntax());
        if (!text.empty()) {
            if (!reply.text.empty())
                reply.text.append(" ");
            reply.text.append(text);
        }
        if (last)
            return reply;
    }
}

// Sends one command and reads one reply. The two must stay paired: a reply left unread would be
// taken as the answer to the next command.
FtpResult<FtpClient::Reply> FtpClient::command(std::string_view verb, std::optional<std::string_view> argument) {
    if (auto sent = send_command(verb, argument); !sent)
        return std::unexpected(std::move(sent).error());
    return read_reply(m_limits.io);
}

// For commands whose reply text is of no use: any code outside the list is an error that carries
// the server's words.
FtpResult<void> FtpClient::command_expecting(std::string_view verb, std::optional<std::string_view> argument,
                                             std::initializer_list<int> codes) {
    auto reply = command(verb, argument);
    if (!reply)
        return std::unexpected(std::move(reply).error());
    if (!is_one_of(reply->code, codes))
        return std::unexpected(unexpected_reply(reply->code, reply->text));
    return {};
}

FtpResult<void> FtpClient::login(std::string_view username, std::string_view password) {
    auto user = command("USER", username);
    if (!user)
        return std::unexpected(std::move(user).error());
    // 230 right after USER means the server wants no password, so PASS is not sent; 331 asks for
    // one.
    if (user->code == 230)
        return {};
    if (user->code != 331)
        return std::unexpected(unexpected_reply(user->code, user->text));
    // 202 says that the command was not needed, which also leaves the user logged in.
    return command_expecting("PASS", password, {230, 202});
}

// In the image type the bytes travel unchanged; the ASCII type may convert line ends and so damage
// binary files.
FtpResult<void> FtpClient::binary_mode() {
    return command_expecting("TYPE", "I", {200});
}

FtpResult<void> FtpClient::change_directory(std::string_view path) {
    return command_expecting("CWD", path, {250});
}

FtpResult<void> FtpClient::make_directory(std::string_view path) {
    return command_expecting("MKD", path, {257});
}

FtpResult<void> FtpClient::remove_file(std::string_view path) {
    return command_expecting("DELE", path, {250});
}

FtpResult<void> FtpClient::remove_directory(std::string_view path) {
    return command_expecting("RMD", path, {250});
}

// The order is fixed: PASV, connect to the port it names, then the verb. The returned socket is
// ready for data, and the caller must close it and read the final reply afterwards.
FtpResult<runtime::UniqueFd> FtpClient::open_transfer(std::string_view verb, std::optional<std::string_view> argument) {
    // The argument is checked before PASV so that a refused one sends nothing at all.
    if (argument && holds_control_character(*argument))
        return std::unexpected(FtpError{"", refused_argument(verb)});
    auto passive = command("PASV", std::nullopt);
    if (!passive)
        return std::unexpected(std::move(passive).error());
    if (passive->code != 227)
        return std::unexpected(unexpected_reply(passive->code, passive->text));
    auto port = passive_port(passive->text);
    if (!port)
        return std::unexpected(std::move(port).error());

    // The data connection goes where the control connection goes: a reply naming another host
    // must not send our files elsewhere.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // Takes the whole address of the control connection's peer, so that just the port has to be
    // replaced below, for IPv4 and IPv6 alike.
    if (::getpeername(m_control.get(), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return std::unexpected(connection_error(errno));
    if (peer.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&peer)->sin_port = htons(*port);
    else if (peer.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port = htons(*port);
    else
        return std::unexpected(invalid_address("the control connection has no IP address"));
    // Connecting has its own limit, apart from the one for reads and writes.
    auto data = connect_within(reinterpret_cast<const sockaddr*>(&peer), length, m_limits.connect);
    if (!data)
        return std::unexpected(connection_error(data.error()));

    auto accepted = command(verb, argument);
    if (!accepted)
        return std::unexpected(std::move(accepted).error());
    // 125 means that the data connection is already open, 150 that the server is about to use it.
    // After any other code no data follows, and the socket closes on return.
    if (accepted->code != 125 && accepted->code != 150)
        return std::unexpected(unexpected_reply(accepted->code, accepted->text));
    return std::move(*data);
}

// Reads the second reply of a transfer, which the server sends after the data; 226 and 250 both
// report success.
FtpResult<void> FtpClient::finish_transfer() {
    auto done = read_reply(m_limits.io);
    if (!done)
        return std::unexpected(std::move(done).error());
    if (done->code != 226 && done->code != 250)
        return std::unexpected(unexpected_reply(done->code, done->text));
    return {};
}

FtpResult<std::vector<std::string>> FtpClient::list(std::optional<std::string_view> path) {
    // The listing's bytes, kept whole until the server has ended it.
    class TextSink final : public DownloadSink {
    public:
        int open() override { return 0; }
        int write(std::span<const char> bytes) override {
            content.append(bytes.data(), bytes.size());
            return 0;
        }
        std::string content;
    } sink;
    // If the transfer fails at any point, the lines gathered so far are dropped, so a partial
    // listing is not returned.
    if (auto received = receive("LIST", path, sink); !received)
        return std::unexpected(std::move(received).error());
    return split_lines(sink.content);
}

FtpResult<void> FtpClient::retrieve(std::string_view path, DownloadSink& sink) {
    return receive("RETR", path, sink);
}

FtpResult<void> FtpClient::receive(std::string_view verb, std::optional<std::string_view> argument,
                                   DownloadSink& sink) {
    // One transfer at a time: a second one started while the first runs, for instance from within
    // a sink, would mix its replies with those of the first.
    if (m_transferring)
        return std::unexpected(data_connection_open());
    const TransferMark mark(m_transferring);
    auto data = open_transfer(verb, argument);
    if (!data)
        return std::unexpected(std::move(data).error());
    // A local failure drops the data connection; the server's answer to that is read and ignored
    // so that the dialogue stays in step.
    const auto local_failure = [&](int error_number) -> FtpResult<void> {
        // The connection has to close before the reply is read: a server still busy sending might
        // otherwise not answer until the limit passes.
        data->reset();
        (void)read_reply(m_limits.io);
        return std::unexpected(connection_error(error_number));
    };
    // The sink is opened after the server has accepted the command, so a refused download does not
    // touch it.
    if (const int failed = sink.open())
        return local_failure(failed);
    std::unique_ptr<char[]> buffer(new char[chunk_bytes]);
    for (;;) {
        // Each chunk gets the whole limit, so a large file may take any time as long as bytes keep
        // coming.
        const ssize_t count = receive_some(data->get(), buffer.get(), chunk_bytes, m_limits.io);
        if (count < 0)
            return std::unexpected(connection_error(static_cast<int>(-count)));
        if (count == 0)
            break;
        if (const int failed = sink.write(std::span<const char>(buffer.get(), static_cast<std::size_t>(count))))
            return local_failure(failed);
    }
    data->reset();
    // The end of the data alone does not prove a complete file, as a broken transfer can end the
    // same way; the server's final reply decides.
    return finish_transfer();
}

// Reads the local file from its current position to the end and leaves the descriptor open for the
// caller.
FtpResult<void> FtpClient::store(std::string_view path, int local_fd) {
    if (m_transferring)
        return std::unexpected(data_connection_open());
    const TransferMark mark(m_transferring);
    auto data = open_transfer("STOR", path);
    if (!data)
        return std::unexpected(std::move(data).error());
    std::unique_ptr<char[]> buffer(new char[chunk_bytes]);
    for (;;) {
        const ssize_t count = ::read(local_fd, buffer.get(), chunk_bytes);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // Saved at once, because closing the socket and reading the reply can overwrite errno.
            const int error_number = errno;
            data->reset();
            (void)read_reply(m_limits.io);
            return std::unexpected(connection_error(error_number));
        }
        if (count == 0)
            break;
        if (const int failed =
                send_all(data->get(), std::string_view(buffer.get(), static_cast<std::size_t>(count)), m_limits.io))
            return std::unexpected(connection_error(failed));
    }
    // Closing the data connection is the end of the file for the server.
    data->reset();
    // The upload counts as done once the server confirms it, not when the last byte has been sent.
    return finish_transfer();
}

// Ends the session on a best-effort basis: failures are ignored and the socket is closed in any
// case. A second call finds no connection and does nothing.
void FtpClient::quit() {
    if (!m_control)
        return;
    if (send_all(m_control.get(), "QUIT\r\n", quit_limit) == 0)
        (void)read_reply(quit_limit);
    m_control.reset();
}

} // namespace services::files::ftp
