// Shell texts of a deployment: POSIX quoting, and the remote commands that prepare, activate and
// prune atomic releases. Pure functions of their inputs; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace services::deploy::shell_text {

// The text in single quotes, each single quote written as '\'' ; an empty text gives ''.
// Every other byte, non-ASCII included, is copied unchanged.
std::string shell_quote(std::string_view text);
// The same, appended to a buffer.
void shell_quote(std::string_view text, std::string& out);

// One word of a command line: bare when it is not empty and holds only ASCII letters, digits and
// _ . / : @ = - ; otherwise shell_quote of it.
std::string shell_word(std::string_view word);

// How many release directories pruning keeps.
inline constexpr int kept_release_count = 5;

// "mkdir -p <release directory>".
std::string prepare_command(std::string_view root, std::string_view release_id);

// Points <root>/current at <root>/releases/<release id> in one rename; fails, leaving `current`
// as it was, when that release directory does not exist.
std::string activate_command(std::string_view root, std::string_view release_id);

// Removes old releases under <root>/releases: only entries named like a release id count, newest
// name first; the first kept_release_count and the release `current` points at stay.
std::string prune_command(std::string_view root);

} // namespace services::deploy::shell_text
