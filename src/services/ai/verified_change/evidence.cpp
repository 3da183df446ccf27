// The check records of a verified change, its digests (OpenSSL's SHA-256) and the evidence of an
// outcome.
#include "services/ai/verified_change/evidence.h"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "json/json.h"

namespace services::ai::verified_change {

// Gives two digits per byte, so SHA-256's 32 bytes become 64 characters. Empty input is hashed
// like any other and has a digest of its own.
std::string sha256_hex(std::string_view bytes) {
    // Sized for the largest digest OpenSSL knows; `length` receives how many bytes were really
    // written, and only those are turned into digits.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // Fails only when OpenSSL cannot allocate its context; no digest is better than a wrong one.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        std::abort();
    constexpr char hex_digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int index = 0; index < length; ++index) {
        // The high half goes first and zeros are kept: byte 0x0a becomes "0a", never "a", which
        // keeps the length fixed.
        hex.push_back(hex_digits[digest[index] >> 4]);
        hex.push_back(hex_digits[digest[index] & 0x0f]);
    }
    return hex;
}

// Nothing is run or looked up here: the preflight is stated as passed, so a caller must already
// have seen `git apply --check` succeed. The whitespace check stays pending because it can only be
// judged with the patch in the work tree.
std::vector<VerifiedChangeCheck> preview_checks() {
    return {
        {.id = "apply_preflight",
         .label = "Patch applies cleanly",
         .command = "git apply --check --whitespace=error-all --recount -",
         .status = "passed",
         .exit_code = 0,
         .output = std::nullopt},
        {.id = "diff_check",
         .label = "No whitespace errors in reviewed files",
         .command = "git diff --check --no-ext-diff -- <reviewed files>",
         .status = "pending",
         .exit_code = std::nullopt,
         .output = std::nullopt},
    };
}

// For a step settled without a git run of its own, such as a fingerprint that no longer matches.
VerifiedChangeCheck failed_check(std::string id, std::string label, std::string command, std::string output) {
    return {.id = std::move(id),
            .label = std::move(label),
            .command = std::move(command),
            .status = "failed",
            .exit_code = std::nullopt,
            .output = std::move(output)};
}

// The text kept is the redacted and cut `output`, not `stdout_text`. A run ended by a signal has
// no exit code and counts as failed.
VerifiedChangeCheck git_check(std::string id, std::string label, std::string command, const GitResult& result) {
    return {.id = std::move(id),
            .label = std::move(label),
            .command = std::move(command),
            .status = result.success ? "passed" : "failed",
            .exit_code = result.exit_code,
            .output = result.output.empty() ? std::nullopt : std::optional(result.output)};
}

nlohmann::json evidence_payload(std::string_view proposal_id, std::string_view patch_hash,
                                const std::vector<std::string>& changed_files,
                                const std::vector<VerifiedChangeCheck>& checks, bool rolled_back) {
    // Steps keep the order in which they were run.
    json::Value steps = json::Value::array();
    for (const auto& check : checks) {
        // `outputHash` is taken from the text the check shows, after redaction and cutting, so it
        // does not in general equal the run's `GitResult::output_hash`.
        steps.push_back(json::Value{
            {"id", check.id},
            {"status", check.status},
            {"exitCode", check.exit_code ? json::Value(*check.exit_code) : json::Value()},
            {"outputHash", check.output ? json::Value(sha256_hex(*check.output)) : json::Value()},
        });
    }
    return {
        {"proposalId", proposal_id},
        {"patchHash", patch_hash},
        {"changedFileCount", changed_files.size()},
        {"checks", std::move(steps)},
        {"rolledBack", rolled_back},
    };
}

} // namespace services::ai::verified_change
