// KnownHost: a server key the user trusts, the row it is read from, and its JSON form.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace storage::models {

struct KnownHost {
    std::string id;
    // The host identity (known_hosts::host_identity), not a bare host name.
    std::string address;
    std::string algorithm;
    std::string fingerprint;
    std::string key_type;
    std::int64_t first_seen_at = 0;
    std::int64_t last_seen_at = 0;

    bool operator==(const KnownHost&) const = default;
};

// A known_hosts row holds nothing the table does not already check, so it converts field for field.
using KnownHostRow = KnownHost;

} // namespace storage::models

// JSON form, defined in known_host.cpp so nlohmann's full header stays out of here: the keys "id",
// "address", "algorithm", "fingerprint", "keyType", "firstSeenAt", "lastSeenAt" in that order.
namespace json {
template <class T> struct Codec;
} // namespace json

template <> struct json::Codec<storage::models::KnownHost> {
    static nlohmann::ordered_json encode(const storage::models::KnownHost& known_host);
};
