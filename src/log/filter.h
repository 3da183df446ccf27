// Filter: which events are written, decided by target prefix and level.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.h"

namespace logging {

// A parsed filter text: comma-separated directives, each a bare level ("debug", for every target)
// or "target=level" (for every target that begins with that text). Levels are trace, debug, info,
// warn, error and off, in any case. The directive with the longest matching target decides; an
// event that no directive matches is dropped.
class Filter {
public:
    // Nothing when the text is not a valid filter (no directive, an unknown level, a target with
    // characters other than letters, digits, '_', ':' and '-', an empty target before '=').
    static std::optional<Filter> parse(std::string_view text);
    // The parsed text, or the default filter when the text is not valid.
    static Filter parse_or_default(std::string_view text);

    bool enabled(std::string_view target, Level level) const;

private:
    struct Directive {
        // Empty for a bare level, which matches every target.
        std::string target;
        // The least severe level shown; nothing for "off".
        std::optional<Level> minimum;
    };

    explicit Filter(std::vector<Directive> directives)
        : m_directives(std::move(directives)) {}

    const Directive* most_specific_match(std::string_view target) const;

    std::vector<Directive> m_directives;
};

} // namespace logging
