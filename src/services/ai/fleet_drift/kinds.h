// The fleet drift categories ("kinds"): the read-only probe each sends to a host and the sentence
// that tells the user, before approval, what it reads.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/result.h"

namespace services::ai::fleet_drift {

struct DriftKind {
    std::string_view name;
    // Sent byte for byte as one remote command; absent for "deployment", whose facts come from the
    // local deploy profiles.
    std::optional<std::string_view> probe;
    std::string_view data_boundary;
};

// "system", "services", "config", "packages" and "deployment", in that order.
std::span<const DriftKind> drift_kinds();

// The kind named exactly so (letter case included); nullptr for any other text.
const DriftKind* find_kind(std::string_view name);

// The text without surrounding Unicode white space when it names a kind exactly; VALIDATION
// "Unsupported fleet drift category." otherwise.
Result<std::string> normalize_kind(std::string_view text);

} // namespace services::ai::fleet_drift
