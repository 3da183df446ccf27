// How the shell answers one call from the page.
#pragma once

#include <functional>
#include <string>

namespace shell {

// Answers a call exactly once, from any thread: ok with the JSON result, or not ok with the JSON
// rejection (an error record, or a plain text as a JSON string).
using Reply = std::function<void(bool ok, std::string value_json)>;

} // namespace shell
