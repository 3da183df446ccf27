// services/ai/safety: secrets and harm kept in check: redaction, pattern tables, dangerous commands.
//
// Secret redaction: the ordered table of secret detectors, the redaction that replaces what they
// find by visible markers, and the system's one test for secret material.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace services::ai::redact {

// One row of the table. The texts are static; the pattern is compiled once and shared read-only.
struct Detector {
    std::string_view name;
    // "[redacted:" + name + "]"
    std::string_view marker;
    const re2::RE2* pattern = nullptr;
};

// A detector that changed a text: its name and marker, pointing into the table.
struct RedactionHit {
    std::string_view name;
    std::string_view marker;

    bool operator==(const RedactionHit&) const = default;
};

struct Redacted {
    std::string text;
    // At most one hit per detector, in table order; its size is the redaction count callers report.
    std::vector<RedactionHit> hits;
};

// The sixteen detectors in the order they are applied, built on first use (thread-safe).
std::span<const Detector> detectors();

// Replaces every match of every detector, in table order, by its marker. A detector is applied
// again to its own result until the text stops changing, so a keyword written twice in front of
// one value leaves one marker. Never fails.
Redacted redact(std::string_view text);

// True when some detector finds a match anywhere in the text; the text is not changed.
bool contains_secret(std::string_view text);

} // namespace services::ai::redact
