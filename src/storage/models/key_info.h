// Saved SSH keys: the algorithm family, the keys row and the record the user interface receives.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"

namespace storage::models {

// The family of a saved key; its text is what the algorithm column, JSON and server-key records hold.
enum class KeyAlgorithm { Ed25519, Rsa, Ecdsa };

// "ed25519", "rsa" or "ecdsa".
std::string_view key_algorithm_text(KeyAlgorithm algorithm);
// Exact, case-sensitive; anything else is VALIDATION "Unknown key algorithm.".
Result<KeyAlgorithm> parse_key_algorithm(std::string_view text);

// One keys row as stored.
struct KeyRow {
    std::string id;
    std::string name;
    std::string fingerprint;
    std::string algorithm;
    std::string public_key;
    std::string keychain_id;
    std::int64_t created_at = 0;
};

// A saved key as the user interface sees it. JSON keys in this order: id, name, fingerprint,
// algorithm, publicKey, keychainAccount, createdAt, keychainAvailable.
struct KeyInfo {
    std::string id;
    std::string name;
    std::string fingerprint;
    KeyAlgorithm algorithm = KeyAlgorithm::Ed25519;
    std::string public_key;
    std::string keychain_account;
    std::int64_t created_at = 0;
    // True when built from a row; keys_list replaces it by a secret-store check.
    bool keychain_available = true;

    bool operator==(const KeyInfo&) const = default;
};

// Fails with VALIDATION "Unknown key algorithm." for an algorithm text that is not one of the three.
Result<KeyInfo> key_info_from_row(KeyRow row);

} // namespace storage::models

// JSON form, defined in key_info.cpp so nlohmann's full header stays out of here (written only:
// no command takes a KeyInfo as input).
namespace json {
template <class T> struct Codec;
} // namespace json

template <> struct json::Codec<storage::models::KeyAlgorithm> {
    static nlohmann::ordered_json encode(storage::models::KeyAlgorithm algorithm);
};

template <> struct json::Codec<storage::models::KeyInfo> {
    static nlohmann::ordered_json encode(const storage::models::KeyInfo& key);
};
