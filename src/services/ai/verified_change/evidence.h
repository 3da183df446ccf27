// What the user and the run journal see of a verified change: each verification step as a check,
// the SHA-256 digests of patches, fingerprints and outputs, and the evidence of an outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace services::ai::verified_change {

// One verification step as the user sees it. JSON keys in order: id, label, command, status
// ("passed", "failed" or "pending"), exitCode, output; all six always written, absent as null.
struct VerifiedChangeCheck {
    std::string id;
    std::string label;
    // The git command the step stands for, as shown (never run from here).
    std::string command;
    std::string status;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> output;

    bool operator==(const VerifiedChangeCheck&) const = default;
};

// What one git run of a verified change gave (run_git).
struct GitResult {
    // Standard output then standard error, decoded with replacement, redacted, trimmed and cut to
    // 16,000 characters.
    std::string output;
    // sha256_hex of the decoded output before redaction, trimming and cutting.
    std::string output_hash;
    // Standard output alone, decoded with replacement, neither redacted nor cut (the work tree's
    // root is read from it).
    std::string stdout_text;
    std::optional<std::int32_t> exit_code;
    bool success = false;

    bool operator==(const GitResult&) const = default;
};

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// "apply_preflight" passed and "diff_check" pending, as every preview shows them.
std::vector<VerifiedChangeCheck> preview_checks();
// A failed step with that output (also when empty) and no exit code.
VerifiedChangeCheck failed_check(std::string id, std::string label, std::string command, std::string output);
// A step judged by its git run: passed when git succeeded; its exit code; its output when not empty.
VerifiedChangeCheck git_check(std::string id, std::string label, std::string command, const GitResult& result);
// {"proposalId", "patchHash", "changedFileCount", "checks": [{"id", "status", "exitCode",
// "outputHash"}], "rolledBack"}: the digests of the outputs, never their text.
nlohmann::json evidence_payload(std::string_view proposal_id, std::string_view patch_hash,
                                const std::vector<std::string>& changed_files,
                                const std::vector<VerifiedChangeCheck>& checks, bool rolled_back);

} // namespace services::ai::verified_change
