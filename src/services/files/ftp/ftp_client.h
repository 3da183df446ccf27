// FtpClient: a small plain-FTP client over sockets for the file manager: login, binary mode,
// passive-mode LIST, RETR and STOR, CWD, MKD, DELE, RMD and QUIT.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "runtime/unique_fd.h"

namespace services::files::ftp {

// Time limits of one FTP connection, the same for the control and the data connections.
struct FtpLimits {
    // A TCP connect; a server that does not accept within it counts as unreachable.
    std::chrono::milliseconds connect{20'000};
    // Each read and each write: a server that stops answering fails the current command, and a
    // stalled data connection ends the listing or the transfer.
    std::chrono::milliseconds io{120'000};
};

// A failure of the client. `text` is one of its forms: "Connection error: <os text>",
// "Invalid response: [<code>] <reply text>", "Invalid address: <reason>", "Data connection is
// already open" or "Response contains an invalid syntax". An argument refused before it was sent
// carries instead the VALIDATION record to answer with, unchanged.
struct FtpError {
    std::string text;
    std::optional<AppError> refusal;
};

template <class T> using FtpResult = std::expected<T, FtpError>;

// Where a download's bytes go. Both calls give 0 or the errno of the local failure.
class DownloadSink {
public:
    virtual ~DownloadSink() = default;
    // Called once the server has accepted the RETR, before any byte arrives.
    virtual int open() = 0;
    virtual int write(std::span<const char> bytes) = 0;
};

// Owns the control connection of one logged-in dialogue. One thread uses it, one command at a
// time; every command waits for its reply within the limits. Data connections are passive: they
// go to the control connection's peer address with the port of the PASV reply, whatever host
// that reply names. An argument holding CR, LF or another control character is refused before
// anything is sent, so it can never add a command of its own. One transfer at a time: a LIST,
// RETR or STOR asked for while another one's data connection is open (from a download sink) fails
// with "Data connection is already open" and sends nothing.
class FtpClient {
public:
    // Starts the dialogue on a connected socket by reading the server's greeting.
    static FtpResult<FtpClient> start(runtime::UniqueFd control, FtpLimits limits);

    // USER, then PASS when the server asks for it.
    FtpResult<void> login(std::string_view username, std::string_view password);
    // TYPE I.
    FtpResult<void> binary_mode();
    // The listing's text lines (line ends removed; bytes that are not UTF-8 replaced), of the
    // path or, without one, of the current folder.
    FtpResult<std::vector<std::string>> list(std::optional<std::string_view> path);
    FtpResult<void> change_directory(std::string_view path);
    FtpResult<void> make_directory(std::string_view path);
    FtpResult<void> remove_file(std::string_view path);
    FtpResult<void> remove_directory(std::string_view path);
    // RETR into the sink; a local failure of the sink shows as a "Connection error: " text.
    FtpResult<void> retrieve(std::string_view path, DownloadSink& sink);
    // STOR of everything the local file descriptor reads until its end.
    FtpResult<void> store(std::string_view path, int local_fd);
    // QUIT; the answer is awaited only briefly and every failure is ignored.
    void quit();

private:
    struct Reply {
        int code = 0;
        std::string text;
    };

    FtpClient(runtime::UniqueFd control, FtpLimits limits) : m_control(std::move(control)), m_limits(limits) {}

    FtpResult<void> send_command(std::string_view verb, std::optional<std::string_view> argument);
    FtpResult<Reply> read_reply(std::chrono::milliseconds limit);
    FtpResult<std::string> read_line(std::chrono::milliseconds limit);
    FtpResult<Reply> command(std::string_view verb, std::optional<std::string_view> argument);
    FtpResult<void> command_expecting(std::string_view verb, std::optional<std::string_view> argument,
                                      std::initializer_list<int> codes);
    // PASV and the data connection it names; then the transfer command, accepted with 125 or 150.
    FtpResult<runtime::UniqueFd> open_transfer(std::string_view verb, std::optional<std::string_view> argument);
    FtpResult<void> finish_transfer();
    // The transfer command's data into the sink until the server closes it, then its final reply.
    FtpResult<void> receive(std::string_view verb, std::optional<std::string_view> argument, DownloadSink& sink);

    runtime::UniqueFd m_control;
    FtpLimits m_limits;
    // Bytes of the control connection read past the last line taken.
    std::string m_pending;
    // A transfer is running: its data connection is open or about to be.
    bool m_transferring = false;
};

// Opens a TCP connection to the address within the limit: the socket, or the errno.
std::expected<runtime::UniqueFd, int> connect_within(const sockaddr* address, socklen_t length,
                                                     std::chrono::milliseconds limit);

} // namespace services::files::ftp
