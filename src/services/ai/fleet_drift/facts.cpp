/*
 * Turns probe output into a map of facts and compares two such maps. Parsing skips lines that do
 * not fit the key and value limits instead of failing on them, and fails only when nothing is
 * left. The comparison relies on both maps being sorted by the same key order.
 */
#include "services/ai/fleet_drift/facts.h"

#include <algorithm>

#include "json/utf8.h"
#include "storage/models/common.h"

namespace services::ai::fleet_drift {

namespace {

constexpr std::size_t max_key_bytes = 200;
constexpr std::size_t max_value_bytes = 1000;
constexpr std::size_t max_segment_characters = 80;

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_key_character(char c) {
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_' || c == '@' || c == '+';
}

bool is_valid_key(std::string_view key) {
    return !key.empty() && key.size() <= max_key_bytes && std::ranges::all_of(key, is_key_character);
}

} // namespace

Result<FactSet> parse_facts(std::string_view text) {
    FactSet facts;
    for (const std::string_view line : json::split_lines(text)) {
        // The first "=" splits the line, so "a.b=c=d" gives key "a.b" and value "c=d".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = storage::models::trim(line.substr(0, equals));
        const std::string_view value = storage::models::trim(line.substr(equals + 1));
        if (!is_valid_key(key) || value.size() > max_value_bytes)
            continue;
        // Checked before the insert, so with max_facts held even a line that would only replace an
        // existing key ends the reading.
        if (facts.size() >= max_facts)
            break;
        facts.insert_or_assign(std::string(key), std::string(value));
    }
    if (facts.empty())
        return std::unexpected(AppError::validation("The approved drift probe returned no comparable facts."));
    return facts;
}

std::string normalize_fact_segment(std::string_view text) {
    // Read as UTF-8 first, so that each character that is not ASCII (an invalid byte included)
    // starts with exactly one byte that is not a continuation byte.
    std::string segment;
    // For example "é" is the bytes C3 A9: the first adds "_", the second is a continuation byte
    // and adds nothing.
    for (const char c : json::to_utf8_lossy(text)) {
        if (c >= 'A' && c <= 'Z')
            segment += static_cast<char>(c - 'A' + 'a');
        else if (is_ascii_alnum(c))
            segment += c;
        else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            segment += '_';
    }
    const std::size_t begin = segment.find_first_not_of('_');
    if (begin == std::string::npos)
        return {};
    segment = segment.substr(begin, segment.find_last_not_of('_') - begin + 1);
    // Only ASCII is left at this point, so cutting by bytes cannot split a character.
    if (segment.size() > max_segment_characters)
        segment.resize(max_segment_characters);
    return segment;
}

std::vector<FleetDriftItem> compare_facts(const FactSet& reference, const FactSet& host) {
    std::vector<FleetDriftItem> items;
    auto ours = reference.begin();
    auto theirs = host.begin();
    // Walks both maps in step, always handling the smaller key first. With reference {a=1, b=2}
    // and host {b=3, c=4} it gives a "missing", b "different" and c "extra".
    while (ours != reference.end() || theirs != host.end()) {
        // The end checks come before the key comparisons, so an iterator at its end is not
        // dereferenced. Past this branch, theirs is known to point at an entry.
        if (theirs == host.end() || (ours != reference.end() && ours->first < theirs->first)) {
            items.push_back({ours->first, "missing", ours->second, std::nullopt});
            ++ours;
        } else if (ours == reference.end() || theirs->first < ours->first) {
            items.push_back({theirs->first, "extra", std::nullopt, theirs->second});
            ++theirs;
        } else {
            if (ours->second != theirs->second)
                items.push_back({ours->first, "different", ours->second, theirs->second});
            ++ours;
            ++theirs;
        }
    }
    return items;
}

} // namespace services::ai::fleet_drift
