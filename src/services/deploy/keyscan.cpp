// Reading ssh-keyscan's output into the known-hosts lines of the trusted keys.
#include "services/deploy/keyscan.h"

#include <algorithm>

#include "services/keys/public_key.h"
#include "services/keys/ssh_wire.h"

namespace services::deploy::server_trust {

// The words are views into the caller's text, so they are valid only as long as that text is. A
// blank line gives no words.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    while (true) {
        const auto start = line.find_first_not_of(" \t\r");
        if (start == std::string_view::npos)
            return words;
        line.remove_prefix(start);
        // The last word has no blank after it: find_first_of then gives npos, which the minimum
        // turns into the rest of the line.
        const auto end = std::min(line.find_first_of(" \t\r"), line.size());
        words.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
}

std::string trusted_key_lines(std::string_view keyscan_output, std::string_view name,
                              const std::vector<std::string>& fingerprints) {
    std::string out;
    while (!keyscan_output.empty()) {
        const auto end = std::min(keyscan_output.find('\n'), keyscan_output.size());
        const auto line = keyscan_output.substr(0, end);
        // Drops the line and its line feed. A last line without one would make end + 1 pass the
        // end, which remove_prefix does not allow.
        keyscan_output.remove_prefix(std::min(end + 1, keyscan_output.size()));
        const auto words = words_of(line);
        if (words.size() < 3 || words[0].starts_with('#'))
            continue;
        const auto blob = keys::base64_decode(words[2]);
        if (!blob)
            continue;
        if (std::ranges::find(fingerprints, keys::fingerprint(*blob)) == fingerprints.end())
            continue;
        // The scanned host in words[0] is replaced by `name`; key type and key text are copied as
        // they were read.
        out.append(name).append(" ").append(words[1]).append(" ").append(words[2]).append("\n");
    }
    return out;
}

} // namespace services::deploy::server_trust
