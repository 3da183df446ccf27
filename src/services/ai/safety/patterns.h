// Fixed pattern tables written in the common Perl-like syntax, compiled for RE2.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace services::ai::patterns {

// The pattern with every `\s` and `\S`, inside and outside brackets, spelled out as Unicode's
// White_Space set (25 code points) or its complement, so a no-break space separates words as a
// blank does. RE2 alone reads `\s` as ASCII white space. An escaped backslash stays as it is.
std::string with_unicode_spaces(std::string_view pattern);

// Compiles a fixed pattern (after with_unicode_spaces) as UTF-8 with leftmost-first matching. A
// pattern that does not compile is a programming error and aborts.
std::unique_ptr<const re2::RE2> compile(std::string_view pattern);

} // namespace services::ai::patterns
