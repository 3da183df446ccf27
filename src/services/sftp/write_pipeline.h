// WRITE requests of our own on libssh's SFTP channel, several in flight at once. libssh 0.10's
// sftp_write sends one request and waits for its answer, so a file goes at one round trip and one
// server wake-up per piece; OpenSSH's client keeps up to 64 in flight, in pieces as large as the
// server says it takes. These requests share the session's request numbers and are answered here,
// straight from the channel: no libssh SFTP call may run while any of them is unanswered, and every
// function below returns only once each one it sent is answered (or the connection has failed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include <libssh/sftp.h>

namespace services::sftp::detail {

// A WRITE that every server takes.
constexpr std::size_t plain_write_bytes = 32 * 1024;
// What the largest WRITE may be, even when a server says it takes more.
constexpr std::size_t largest_write_bytes = 255 * 1024;

// The WRITE size for this session: what the server answers to "limits@openssh.com" when it offers
// that extension (up to largest_write_bytes), plain_write_bytes otherwise or when it does not say.
std::size_t write_piece_bytes(sftp_session sftp);

// Where pipelined writing stopped: the first piece that the server did not accept, or that could
// not be sent or answered because the connection failed.
struct WriteStop {
    std::uint64_t offset = 0;
    // The connection failed: answers may be missing, nothing more goes over it.
    bool connection_failed = false;
};

// Writes every byte at the file's offset in pieces of `piece` bytes and moves the offset past them.
// After the first refused piece nothing more is sent, every answer still due is read, and the stop
// names that piece; the file's offset is then left where it was.
std::expected<void, WriteStop> write_pipelined(sftp_file file, std::span<const char> bytes, std::size_t piece);

} // namespace services::sftp::detail
