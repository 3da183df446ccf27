// SSH wire fields and Base64 (libsodium's constant-time codec).
#include "services/keys/ssh_wire.h"

#include <sodium.h>

namespace services::keys {

// Writes and reads length-prefixed SSH fields and converts bytes to and from Base64. The writer
// appends to one growing buffer, while the reader only narrows a view of the caller's bytes. text
// and mpint go through string, which goes through u32, so the bounds checks sit in those two. The
// fields handed out are views too, and the caller's buffer must outlive them.
void WireWriter::u32(std::uint32_t value) {
    // Most significant byte first: 258 is appended as 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        m_bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

void WireWriter::string(std::span<const std::uint8_t> bytes) {
    u32(static_cast<std::uint32_t>(bytes.size()));
    raw(bytes);
}

void WireWriter::string(std::string_view text) {
    string(as_bytes(text));
}

void WireWriter::raw(std::span<const std::uint8_t> bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

WireResult<std::uint32_t> WireReader::u32() {
    if (m_rest.size() < 4)
        return std::unexpected("unexpected end of data");
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | m_rest[i];
    m_rest = m_rest.subspan(4);
    return value;
}

WireResult<std::span<const std::uint8_t>> WireReader::string() {
    auto length = u32();
    if (!length)
        return std::unexpected(length.error());
    // The length comes from the data, so it is compared with what is left before the view is cut.
    // On this failure the four length bytes are already consumed, so the reader cannot retry the
    // field.
    if (m_rest.size() < *length)
        return std::unexpected("unexpected end of data");
    auto field = m_rest.first(*length);
    m_rest = m_rest.subspan(*length);
    return field;
}

WireResult<std::string_view> WireReader::text() {
    auto field = string();
    if (!field)
        return std::unexpected(field.error());
    return as_text(*field);
}

WireResult<std::span<const std::uint8_t>> WireReader::mpint() {
    auto field = string();
    if (!field)
        return std::unexpected(field.error());
    // The top bit of the first byte is the sign: 128 must arrive as 00 80, because 80 alone reads
    // as negative. An empty field is zero and passes.
    if (!field->empty() && ((*field)[0] & 0x80))
        return std::unexpected("negative integer");
    // A leading zero is allowed only to keep the next byte's top bit from reading as a sign.
    if (field->size() > 1 && (*field)[0] == 0 && !((*field)[1] & 0x80))
        return std::unexpected("integer not in minimal form");
    return field;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string base64_encode(std::span<const std::uint8_t> bytes, Padding padding) {
    const int variant =
        padding == Padding::Yes ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    // The length libsodium gives includes the NUL: 44 for 32 bytes without padding, cut to 43
    // below.
    std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

std::optional<Bytes> base64_decode(std::string_view text) {
    // An upper bound: 8 characters reserve 9 bytes and decode to at most 6. The real length is set
    // after decoding.
    Bytes bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports success even when it stops at a foreign character,
    // so the end must be compared with the text's own. The null argument means no characters are
    // skipped, which is why a line break is refused.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        wipe(bytes);
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

void wipe(std::span<std::uint8_t> bytes) {
    sodium_memzero(bytes.data(), bytes.size());
}

// Clears the characters but keeps the string's length, so it then holds that many NULs.
void wipe(std::string& text) {
    sodium_memzero(text.data(), text.size());
}

} // namespace services::keys
