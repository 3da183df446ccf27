// Address: an absolute URL as libcurl reads it, and the origin it belongs to (private to src/net/).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace net::detail {

struct Address {
    // Normalised by libcurl's parser: what the transfer requests.
    std::string url;
    // Lower case.
    std::string scheme;
    // Lower case; empty for schemes without one (file:).
    std::string host;
    // The scheme's default when the address names none; empty when unknown.
    std::string port;

    bool same_origin(const Address& other) const {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};

// The address `text` names, on its own or, given a base, relative to it (as a redirect's
// Location). Any scheme is read, so that the caller can refuse it by name. The error is libcurl's
// description of what is wrong.
std::expected<Address, std::string> parse_address(std::string_view text, const Address* base);

} // namespace net::detail
