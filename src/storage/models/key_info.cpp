// KeyAlgorithm texts, KeyInfo from a keys row, and KeyInfo's JSON form.
#include "storage/models/key_info.h"

#include "json/json.h"

namespace storage::models {

// Ties each key algorithm to its text and uses that text both ways: for JSON and for reading the
// algorithm column. A stored row becomes a KeyInfo through key_info_from_row, and the codecs then
// write it out.
std::string_view key_algorithm_text(KeyAlgorithm algorithm) {
    switch (algorithm) {
    case KeyAlgorithm::Ed25519:
        return "ed25519";
    case KeyAlgorithm::Rsa:
        return "rsa";
    case KeyAlgorithm::Ecdsa:
        return "ecdsa";
    }
    return "ed25519";
}

Result<KeyAlgorithm> parse_key_algorithm(std::string_view text) {
    // Compares against key_algorithm_text, so the spellings exist in one place. A new algorithm
    // must be added to this list as well as to the switch, or its text could be written but not
    // read back.
    for (auto algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::Rsa, KeyAlgorithm::Ecdsa})
        if (text == key_algorithm_text(algorithm))
            return algorithm;
    return std::unexpected(AppError::validation("Unknown key algorithm."));
}

Result<KeyInfo> key_info_from_row(KeyRow row) {
    auto algorithm = TRY(parse_key_algorithm(row.algorithm));
    // Values are matched to KeyInfo's members by position, and most are strings, so a wrong order
    // would still compile. The row's keychain_id becomes keychain_account.
    return KeyInfo{std::move(row.id),
                   std::move(row.name),
                   std::move(row.fingerprint),
                   algorithm,
                   std::move(row.public_key),
                   std::move(row.keychain_id),
                   row.created_at,
                   true};
}

} // namespace storage::models

nlohmann::ordered_json json::Codec<storage::models::KeyAlgorithm>::encode(storage::models::KeyAlgorithm algorithm) {
    return std::string(storage::models::key_algorithm_text(algorithm));
}

nlohmann::ordered_json json::Codec<storage::models::KeyInfo>::encode(const storage::models::KeyInfo& key) {
    json::Record record = json::Record::object();
    record["id"] = key.id;
    record["name"] = key.name;
    record["fingerprint"] = key.fingerprint;
    record["algorithm"] = json::encode(key.algorithm);
    record["publicKey"] = key.public_key;
    record["keychainAccount"] = key.keychain_account;
    record["createdAt"] = key.created_at;
    record["keychainAvailable"] = key.keychain_available;
    return record;
}
