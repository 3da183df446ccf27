// Pipelined WRITE requests and the "limits@openssh.com" question, on libssh's SFTP channel.
#include "services/sftp/write_pipeline.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace services::sftp::detail {

namespace {

constexpr std::uint8_t fxp_write = 6;
constexpr std::uint8_t fxp_status = 101;
constexpr std::uint8_t fxp_extended = 200;
constexpr std::uint8_t fxp_extended_reply = 201;
constexpr std::uint32_t fx_ok = 0;

// The bytes of the requests kept unanswered at most: two of OpenSSH's largest, or sixteen plain
// ones. More buys nothing on loopback and, on a fresh connection, stalls the server's answers for
// tens or hundreds of milliseconds at a time (1 MiB and more in flight).
constexpr std::size_t max_bytes_in_flight = 512 * 1024;
// What a WRITE request holds besides its data, with room for the longest handle a server sends.
constexpr std::uint64_t write_overhead = 1024;
// An answer larger than this is no answer to a WRITE or to the limits question.
constexpr std::uint32_t largest_answer = 64 * 1024;

void put_u32(std::vector<char>& out, std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out.insert(out.end(), bytes, bytes + 4);
}

void put_u64(std::vector<char>& out, std::uint64_t value) {
    put_u32(out, static_cast<std::uint32_t>(value >> 32));
    put_u32(out, static_cast<std::uint32_t>(value));
}

void put_string(std::vector<char>& out, const void* data, std::size_t size) {
    put_u32(out, static_cast<std::uint32_t>(size));
    const auto* bytes = static_cast<const char*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Fills the first four bytes, kept free, with the length of what follows.
void seal(std::vector<char>& packet) {
    const auto length = static_cast<std::uint32_t>(packet.size() - 4);
    packet[0] = static_cast<char>(length >> 24);
    packet[1] = static_cast<char>(length >> 16);
    packet[2] = static_cast<char>(length >> 8);
    packet[3] = static_cast<char>(length);
}

// Reads what an answer holds, front to back; false once it runs short.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    bool u8(std::uint8_t& value) {
        if (m_bytes.empty())
            return false;
        value = m_bytes[0];
        m_bytes = m_bytes.subspan(1);
        return true;
    }
    bool u32(std::uint32_t& value) {
        if (m_bytes.size() < 4)
            return false;
        value = (std::uint32_t{m_bytes[0]} << 24) | (std::uint32_t{m_bytes[1]} << 16) |
                (std::uint32_t{m_bytes[2]} << 8) | std::uint32_t{m_bytes[3]};
        m_bytes = m_bytes.subspan(4);
        return true;
    }
    bool u64(std::uint64_t& value) {
        std::uint32_t high = 0, low = 0;
        if (!u32(high) || !u32(low))
            return false;
        value = (std::uint64_t{high} << 32) | low;
        return true;
    }

private:
    std::span<const std::uint8_t> m_bytes;
};

// Sends one whole packet; false when the connection failed (libssh has its text).
bool send(sftp_session sftp, const std::vector<char>& packet) {
    return ssh_channel_write(sftp->channel, packet.data(), static_cast<std::uint32_t>(packet.size())) ==
           static_cast<int>(packet.size());
}

// Fills the buffer from the channel. A wait that ends without data is waited again, as libssh's
// SFTP reader does (the connection's idle watch ends a silent server); false at the end of the
// channel or when the connection failed.
bool read_exactly(sftp_session sftp, std::uint8_t* buffer, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const int count =
            ssh_channel_read(sftp->channel, buffer + filled, static_cast<std::uint32_t>(size - filled), 0);
        if (count < 0)
            return false;
        if (count == 0) {
            if (ssh_channel_is_eof(sftp->channel) || !ssh_channel_is_open(sftp->channel))
                return false;
            continue;
        }
        filled += static_cast<std::size_t>(count);
    }
    return true;
}

// One answer from the server: its type and request number, and the rest of it.
struct Answer {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::vector<std::uint8_t> body;
};

std::optional<Answer> read_answer(sftp_session sftp) {
    std::uint8_t length_bytes[4];
    if (!read_exactly(sftp, length_bytes, sizeof length_bytes))
        return std::nullopt;
    std::uint32_t length = 0;
    Reader(length_bytes).u32(length);
    // Type and request number at least; a longer answer would not be one of ours.
    if (length < 5 || length > largest_answer)
        return std::nullopt;
    std::vector<std::uint8_t> packet(length);
    if (!read_exactly(sftp, packet.data(), packet.size()))
        return std::nullopt;
    Answer answer;
    Reader reader(packet);
    reader.u8(answer.type);
    reader.u32(answer.id);
    answer.body.assign(packet.begin() + 5, packet.end());
    return answer;
}

// The status code of a STATUS answer; nothing for any other answer.
std::optional<std::uint32_t> status_of(const Answer& answer) {
    std::uint32_t code = 0;
    if (answer.type != fxp_status || !Reader(answer.body).u32(code))
        return std::nullopt;
    return code;
}

std::uint32_t next_id(sftp_session sftp) {
    // As libssh numbers its own requests, so that the two never share a number.
    return ++sftp->id_counter;
}

} // namespace

std::size_t write_piece_bytes(sftp_session sftp) {
    if (sftp_extension_supported(sftp, "limits@openssh.com", "1") != 1)
        return plain_write_bytes;
    constexpr std::string_view name = "limits@openssh.com";
    const std::uint32_t id = next_id(sftp);
    std::vector<char> packet(4);
    packet.push_back(static_cast<char>(fxp_extended));
    put_u32(packet, id);
    put_string(packet, name.data(), name.size());
    seal(packet);
    if (!send(sftp, packet))
        return plain_write_bytes;
    const auto answer = read_answer(sftp);
    // max-packet-length, max-read-length, max-write-length, max-open-handles; 0 means not said.
    std::uint64_t packet_length = 0, read_length = 0, write_length = 0;
    if (!answer || answer->id != id || answer->type != fxp_extended_reply)
        return plain_write_bytes;
    Reader reader(answer->body);
    if (!reader.u64(packet_length) || !reader.u64(read_length) || !reader.u64(write_length))
        return plain_write_bytes;
    std::uint64_t piece = std::min<std::uint64_t>(write_length, largest_write_bytes);
    // The request around the data must fit the largest packet too.
    if (packet_length != 0)
        piece = std::min(piece, packet_length > write_overhead ? packet_length - write_overhead : 0);
    return piece < plain_write_bytes ? plain_write_bytes : static_cast<std::size_t>(piece);
}

std::expected<void, WriteStop> write_pipelined(sftp_file file, std::span<const char> bytes, std::size_t piece) {
    struct Sent {
        std::uint32_t id;
        std::uint64_t offset;
        std::size_t length;
    };
    sftp_session sftp = file->sftp;
    const std::uint64_t start = file->offset;
    const auto* handle = static_cast<const char*>(ssh_string_data(file->handle));
    const std::size_t handle_length = ssh_string_len(file->handle);

    std::deque<Sent> in_flight;
    std::size_t bytes_in_flight = 0;
    std::optional<std::uint64_t> refused_at;

    // Takes one answer and settles its request; false when the connection failed.
    const auto settle_one = [&]() -> bool {
        const auto answer = read_answer(sftp);
        if (!answer)
            return false;
        const auto sent = std::ranges::find(in_flight, answer->id, &Sent::id);
        if (sent == in_flight.end())
            return false;
        if (status_of(*answer) != fx_ok)
            refused_at = std::min(refused_at.value_or(sent->offset), sent->offset);
        bytes_in_flight -= sent->length;
        in_flight.erase(sent);
        return true;
    };
    const auto connection_failed = [&](std::uint64_t offset) {
        if (!in_flight.empty())
            offset = std::min(offset, in_flight.front().offset);
        return std::unexpected(WriteStop{refused_at ? std::min(*refused_at, offset) : offset, true});
    };

    std::vector<char> packet;
    std::size_t done = 0;
    while (done < bytes.size() && !refused_at) {
        const std::size_t length = std::min(piece, bytes.size() - done);
        while (!in_flight.empty() && bytes_in_flight + length > max_bytes_in_flight) {
            if (!settle_one())
                return connection_failed(start + done);
        }
        if (refused_at)
            break;
        const std::uint32_t id = next_id(sftp);
        packet.assign(4, '\0');
        packet.push_back(static_cast<char>(fxp_write));
        put_u32(packet, id);
        put_string(packet, handle, handle_length);
        put_u64(packet, start + done);
        put_string(packet, bytes.data() + done, length);
        seal(packet);
        if (!send(sftp, packet))
            return connection_failed(start + done);
        in_flight.push_back({id, start + done, length});
        bytes_in_flight += length;
        done += length;
    }
    while (!in_flight.empty()) {
        if (!settle_one())
            return connection_failed(start + done);
    }
    if (refused_at)
        return std::unexpected(WriteStop{*refused_at, false});
    file->offset = start + bytes.size();
    return {};
}

} // namespace services::sftp::detail
