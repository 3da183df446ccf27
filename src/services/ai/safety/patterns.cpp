// The white-space rewrite and the compile of the assistant's fixed patterns.
#include "services/ai/safety/patterns.h"

#include <cstdlib>

#include <re2/re2.h>

#include "log/log.h"

namespace services::ai::patterns {

namespace {

// Unicode's White_Space code points as class ranges, and every other code point.
constexpr std::string_view white_space_ranges =
    "\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";
constexpr std::string_view other_ranges =
    "\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{84}\\x{86}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}"
    "\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}\\x{3001}-\\x{10FFFF}";

} // namespace

std::string with_unicode_spaces(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size());
    bool in_class = false;
    // Where a `]` would be a literal: right after `[` or `[^`.
    std::size_t class_body_start = 0;
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        const char c = pattern[at];
        if (c == '\\' && at + 1 < pattern.size()) {
            const char next = pattern[++at];
            if (next == 's' || next == 'S') {
                const std::string_view ranges = next == 's' ? white_space_ranges : other_ranges;
                if (in_class)
                    out += ranges;
                else
                    out.append("[").append(ranges).append("]");
            } else {
                out += c;
                out += next;
            }
            continue;
        }
        out += c;
        if (!in_class && c == '[') {
            in_class = true;
            class_body_start = at + 1;
            if (class_body_start < pattern.size() && pattern[class_body_start] == '^')
                ++class_body_start;
        } else if (in_class && c == ']' && at != class_body_start) {
            in_class = false;
        }
    }
    return out;
}

std::unique_ptr<const re2::RE2> compile(std::string_view pattern) {
    RE2::Options options;
    options.set_log_errors(false);
    auto compiled = std::make_unique<const re2::RE2>(with_unicode_spaces(pattern), options);
    if (!compiled->ok()) {
        logging::error("harbrek_terminal_lib::services::ai::patterns", "fixed pattern does not compile",
                       {{"pattern", pattern}, {"error", compiled->error()}});
        std::abort();
    }
    return compiled;
}

} // namespace services::ai::patterns
