#include "services/deploy/trust.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include <re2/re2.h>

#include "storage/models/common.h"

namespace services::deploy::trust {

namespace {

constexpr std::string_view blanks = " \t\n\r\f\v";

// Both kinds of pattern keep their first group (the name and separator) and mask the value.
constexpr std::string_view masked_value = "\\1[REDACTED]";

const RE2& assignment_pattern() {
    static const RE2 pattern{R"((?i)([A-Z_]*(?:KEY|TOKEN|SECRET|PASSWORD|PASSWD)[A-Z_]*\s*[:=]\s*)([^\s"',]+))"};
    return pattern;
}

constexpr std::array<std::string_view, 10> sensitive_words{"API_KEY",      "APIKEY",   "SECRET",     "TOKEN",
                                                           "PASSWORD",     "PASSWD",   "AWS_ACCESS", "AWS_SECRET",
                                                           "GITHUB_TOKEN", "NPM_TOKEN"};

// An assignment whose value holds a sensitive word, one pattern per word, compiled once: live
// deploy output passes through here batch by batch.
const std::array<std::unique_ptr<RE2>, sensitive_words.size()>& word_patterns() {
    static const auto patterns = [] {
        std::array<std::unique_ptr<RE2>, sensitive_words.size()> compiled;
        for (std::size_t index = 0; index < sensitive_words.size(); ++index)
            compiled[index] = std::make_unique<RE2>(R"((?i)([A-Z_]{2,}\s*[:=]\s*)[^\s"',;]*?)" +
                                                    std::string{sensitive_words[index]} + R"([^\s"',;]*)");
        return compiled;
    }();
    return patterns;
}

} // namespace

std::string redact_diff(std::string_view text) {
    std::string out{text};
    RE2::GlobalReplace(&out, assignment_pattern(), masked_value);
    for (const auto& pattern : word_patterns())
        RE2::GlobalReplace(&out, *pattern, masked_value);
    return out;
}

std::vector<std::string> default_excludes() {
    return {".git/", ".git/**", ".env", ".env.*", "*.pem", "*.key", "*.p12", "id_rsa", "id_ed25519", "secrets/**"};
}

std::vector<std::string> merged_excludes(const std::vector<std::string>& patterns) {
    std::vector<std::string> out = default_excludes();
    for (const auto& pattern : patterns) {
        std::string_view trimmed{pattern};
        const auto first = trimmed.find_first_not_of(blanks);
        if (first == std::string_view::npos)
            continue;
        trimmed = trimmed.substr(first, trimmed.find_last_not_of(blanks) - first + 1);
        if (std::ranges::find(out, trimmed) != out.end())
            continue;
        out.emplace_back(trimmed);
    }
    return out;
}

bool is_rsync_rule(std::string_view pattern) {
    // Unicode white space, as the profile's checks strip; the merge trims less, so what rsync gets
    // is a rule only when this says so.
    const std::string_view stripped = storage::models::trim(pattern);
    return stripped == "!" || stripped.starts_with("+ ") || stripped.starts_with("- ");
}

Result<void> check_no_rsync_rules(const std::vector<std::string>& patterns) {
    if (std::ranges::any_of(patterns, is_rsync_rule))
        return std::unexpected(
            AppError::validation("Exclude patterns contain shell metacharacters that cannot be transferred safely."));
    return {};
}

} // namespace services::deploy::trust
