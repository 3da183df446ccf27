// FTP reply lines: the input is everything a server says on the control connection (a socket
// pair here), read by the client through its greeting, login, TYPE, CWD, PASV (whose address is
// read, the data connection then refused: the control connection has no IP address) and QUIT.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "runtime/unique_fd.h"
#include "services/files/ftp/ftp_client.h"

namespace ftp = services::files::ftp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        __builtin_trap();
    runtime::UniqueFd client_end(ends[0]);
    runtime::UniqueFd server_end(ends[1]);
    // The server's side: says its bytes, then closes its direction; what the client sends stays
    // unread in the socket's buffer.
    std::thread server([&] {
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t count = ::send(server_end.get(), data + sent, size - sent, MSG_NOSIGNAL);
            if (count <= 0)
                break;
            sent += static_cast<std::size_t>(count);
        }
        ::shutdown(server_end.get(), SHUT_WR);
    });
    {
        const ftp::FtpLimits limits{std::chrono::milliseconds(1'000), std::chrono::milliseconds(1'000)};
        auto client = ftp::FtpClient::start(std::move(client_end), limits);
        if (client && client->login("user", "secret") && client->binary_mode() && client->change_directory("/pub")) {
            (void)client->list("/pub");
            client->quit();
        }
        // Leaving the scope closes the client's end: a server side still sending bytes the
        // client never read stops there.
    }
    server.join();
    return 0;
}
