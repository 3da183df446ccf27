// The one-pass replacement of sent secret values.
#include "services/ai/safety/sent_secrets.h"

#include <vector>

namespace services::ai::redact {

// Copies the text into a new string hit by hit: each round refreshes the matches that lie behind
// the cursor `done`, picks the leftmost, and writes the plain stretch before it and then the
// marker.
std::string redact_values(std::string_view text, std::span<const std::string> values, std::string_view marker) {
    // The next occurrence of each value at or after `done`, found again only once passed.
    struct Pending {
        std::string_view value;
        std::size_t at;
    };
    std::vector<Pending> pending;
    for (const std::string& value : values) {
        // An empty value would match at `done` without moving it, and the loop would never end.
        if (!value.empty())
            pending.push_back({value, text.find(value)});
    }
    std::string out;
    std::size_t done = 0;
    for (;;) {
        const Pending* next = nullptr;
        for (Pending& candidate : pending) {
            // With "ab" and "abc" in "abcab", both match at 0, "abc" wins and `done` becomes 3, so
            // "ab" is searched again and found at 3.
            if (candidate.at != std::string_view::npos && candidate.at < done)
                candidate.at = text.find(candidate.value, done);
            if (candidate.at == std::string_view::npos)
                continue;
            if (!next || candidate.at < next->at ||
                (candidate.at == next->at && candidate.value.size() > next->value.size()))
                next = &candidate;
        }
        if (!next)
            break;
        out.append(text.substr(done, next->at - done));
        out.append(marker);
        done = next->at + next->value.size();
    }
    out.append(text.substr(done));
    return out;
}

} // namespace services::ai::redact
