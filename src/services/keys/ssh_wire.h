// The SSH wire encoding (RFC 4251 section 5) and the Base64 of the OpenSSH key formats: shared by
// the saved keys, the server-key check and signature checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace services::keys {

using Bytes = std::vector<std::uint8_t>;

// A decoding failure: the reader's own description of what is wrong.
template <class T> using WireResult = std::expected<T, std::string>;

// Writes uint32, string and mpint fields in order.
class WireWriter {
public:
    void u32(std::uint32_t value);
    void string(std::span<const std::uint8_t> bytes);
    void string(std::string_view text);
    // An mpint field already in its wire form (as WireReader::mpint gives it).
    void mpint(std::span<const std::uint8_t> encoded) { string(encoded); }
    void raw(std::span<const std::uint8_t> bytes);
    void reserve(std::size_t size) { m_bytes.reserve(size); }

    Bytes& bytes() { return m_bytes; }

private:
    Bytes m_bytes;
};

// Reads fields from a buffer it does not own; every field read past the end is an error.
class WireReader {
public:
    explicit WireReader(std::span<const std::uint8_t> bytes) : m_rest(bytes) {}

    WireResult<std::uint32_t> u32();
    WireResult<std::span<const std::uint8_t>> string();
    // A string field holding text (not checked for UTF-8).
    WireResult<std::string_view> text();
    // A non-negative mpint in its minimal form; gives the field's content as encoded.
    WireResult<std::span<const std::uint8_t>> mpint();

    bool at_end() const { return m_rest.empty(); }
    std::span<const std::uint8_t> rest() const { return m_rest; }

private:
    std::span<const std::uint8_t> m_rest;
};

std::span<const std::uint8_t> as_bytes(std::string_view text);
std::string_view as_text(std::span<const std::uint8_t> bytes);

// Standard-alphabet Base64, with or without "=" padding.
enum class Padding { Yes, No };
std::string base64_encode(std::span<const std::uint8_t> bytes, Padding padding);
// Decodes padded standard Base64 with no white space; nullopt when the text is not that.
std::optional<Bytes> base64_decode(std::string_view text);

// Overwrites the bytes with zeros in a way the compiler keeps.
void wipe(std::span<std::uint8_t> bytes);
void wipe(std::string& text);

} // namespace services::keys
