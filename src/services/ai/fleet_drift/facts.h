// One host's facts for a fleet drift run and how two hosts' facts differ.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"

namespace services::ai::fleet_drift {

// Fact key to value, keys in byte order, each once.
using FactSet = std::map<std::string, std::string>;

// At most this many facts are read from one host's probe output.
inline constexpr std::size_t max_facts = 1200;

// One difference between the reference's facts and a host's.
struct FleetDriftItem {
    std::string key;
    // "missing" (only the reference has the key), "extra" (only the host) or "different".
    std::string classification;
    std::optional<std::string> baseline;
    std::optional<std::string> actual;

    bool operator==(const FleetDriftItem&) const = default;
};

// The key=value lines of a probe's output. A line counts when it holds "=", its key (trimmed of
// Unicode white space) is 1 to 200 bytes of ASCII letters, digits and "-", ".", "/", ":", "_",
// "@" or "+" (package names such as g++ or libstdc++6 carry one), and its trimmed value is at most
// 1,000 bytes; a repeated key takes the later value; reading stops once max_facts are held.
// VALIDATION "The approved drift probe returned no comparable facts." when no line counts.
Result<FactSet> parse_facts(std::string_view text);

// A deploy profile's name as a key segment: ASCII letters in lower case, digits, and "_" for every
// other character; without leading or trailing "_", at most 80 characters.
std::string normalize_fact_segment(std::string_view text);

// The differences in ascending key order; keys with equal values give none.
std::vector<FleetDriftItem> compare_facts(const FactSet& reference, const FactSet& host);

} // namespace services::ai::fleet_drift
