// Deploy context helpers shared by the profile input and the plan builder.
#pragma once

#include <string>
#include <string_view>

#include "error/result.h"

namespace services::deploy::context {

// The URL trimmed of white space, or a VALIDATION refusal: empty, not http:// or https://, a line
// feed or a quote inside, or a password in its userinfo. The plan puts the URL into a shell
// command and shows it, so none of these may pass.
Result<std::string> validate_health_check_url(std::string_view url);

} // namespace services::deploy::context
