// HTTP status codes in words, from our own table: HTTP/2 sends no reason phrase, and a server's
// own phrase is not to be trusted in a message for the user.
#pragma once

#include <string>
#include <string_view>

namespace net {

// The standard reason phrase of the code ("Not Found"), or empty when it has none.
std::string_view reason_phrase(long status);

// The number, a blank and the reason phrase ("404 Not Found"); "<unknown status code>" in place of
// the phrase for a code without one ("599 <unknown status code>").
std::string status_text(long status);

} // namespace net
