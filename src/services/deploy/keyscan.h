// Reading ssh-keyscan's output: the words of its lines, and the known-hosts lines of the server
// keys the user trusts. Pure functions over the text; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace services::deploy::server_trust {

// The words of a line: the runs of characters between spaces, tabs and carriage returns.
std::vector<std::string_view> words_of(std::string_view line);

// The known-hosts lines for `name` of the ssh-keyscan output's keys whose SHA-256 fingerprint is
// one of `fingerprints`; lines that are not keys are skipped.
std::string trusted_key_lines(std::string_view keyscan_output, std::string_view name,
                              const std::vector<std::string>& fingerprints);

} // namespace services::deploy::server_trust
