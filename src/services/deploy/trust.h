// What a deployment never shows or sends: secret-looking values in texts, and the files every
// transfer leaves behind. Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"

namespace services::deploy::trust {

// The text with the value of every secret-looking assignment ("TOKEN = xyz", "XY=mytokenvalue")
// replaced by [REDACTED]; the name, the separator and the blanks around it stay.
std::string redact_diff(std::string_view text);

// Repository metadata, environment files, private keys and secrets folders, in a fixed order.
std::vector<std::string> default_excludes();

// The default excludes, then each given pattern trimmed, without blanks and repeats.
std::vector<std::string> merged_excludes(const std::vector<std::string>& patterns);

// True for a pattern that rsync would read as a filter rule once it is stripped of white space:
// "!" clears the exclude list (the default excludes with it), "+ x" includes x and "- x" excludes
// it. "!x", "+_x" and the like are plain patterns.
bool is_rsync_rule(std::string_view pattern);

// VALIDATION "Exclude patterns contain shell metacharacters that cannot be transferred safely."
// when any pattern is a rule for rsync; the list is not changed.
Result<void> check_no_rsync_rules(const std::vector<std::string>& patterns);

} // namespace services::deploy::trust
