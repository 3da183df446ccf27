// Parsing and matching of log filter texts.
#include "log/filter.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "log/log.h"

namespace logging {

namespace {

// Parses a filter text into directives and decides from them whether an event is written.
// Filter::parse returns a filter only if every non-empty entry is valid and at least one exists,
// and it keeps one directive per target. For each event, enabled gets the longest matching target
// from most_specific_match and compares the levels.
bool equals_ignoring_case(std::string_view left, std::string_view right) {
    return std::ranges::equal(left, right, [](unsigned char a, unsigned char b) {
        return std::tolower(a) == std::tolower(b);
    });
}

struct LevelName {
    std::string_view name;
    std::optional<Level> minimum;
};

constexpr LevelName level_names[] = {
    {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
    {"warn", Level::Warn},   {"error", Level::Error}, {"off", std::nullopt},
};

// The level a directive names; the outer nothing means the text is no level at all.
std::optional<std::optional<Level>> parse_level(std::string_view text) {
    // "off" gives an outer value that holds nothing, so the caller can tell it from an unknown
    // word, which gives no outer value.
    for (const LevelName& level : level_names) {
        if (equals_ignoring_case(text, level.name))
            return level.minimum;
    }
    return std::nullopt;
}

bool is_target_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-';
}

bool is_valid_target(std::string_view target) {
    return !target.empty() && std::ranges::all_of(target, is_target_character);
}

} // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
    std::vector<Directive> directives;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view directive_text = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        // "info," and "a=debug,,b=warn" carry empty entries between commas; they say nothing.
        if (directive_text.empty())
            continue;

        // The split is at the first '=', so "a=b=info" is refused for its level text "b=info".
        // Spaces are not trimmed, so "warn, info" is refused too.
        const size_t equals = directive_text.find('=');
        std::string_view target;
        std::string_view level_text = directive_text;
        if (equals != std::string_view::npos) {
            target = directive_text.substr(0, equals);
            level_text = directive_text.substr(equals + 1);
            if (!is_valid_target(target))
                return std::nullopt;
        }
        const auto minimum = parse_level(level_text);
        if (!minimum)
            return std::nullopt;

        // A later directive for the same target replaces the earlier one.
        std::erase_if(directives, [&](const Directive& directive) { return directive.target == target; });
        directives.push_back({std::string(target), *minimum});
    }
    if (directives.empty())
        return std::nullopt;
    return Filter(std::move(directives));
}

Filter Filter::parse_or_default(std::string_view text) {
    if (auto filter = parse(text))
        return std::move(*filter);
    // Dereferenced without a check, so default_filter must itself be a valid filter text.
    return std::move(*parse(default_filter));
}

const Filter::Directive* Filter::most_specific_match(std::string_view target) const {
    const Directive* best = nullptr;
    for (const Directive& directive : m_directives) {
        // A plain text prefix: "net" also matches "network". The empty target of a bare level
        // matches everything but loses to any longer match.
        if (!target.starts_with(directive.target))
            continue;
        if (!best || directive.target.size() > best->target.size())
            best = &directive;
    }
    return best;
}

bool Filter::enabled(std::string_view target, Level level) const {
    const Directive* directive = most_specific_match(target);
    // The chosen directive is final: with "info,net=off", an error from "net" is dropped although
    // "info" alone would let it through.
    if (!directive || !directive->minimum)
        return false;
    // Relies on Level's values rising with severity.
    return level >= *directive->minimum;
}

} // namespace logging
