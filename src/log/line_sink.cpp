// The line format: timestamp, level in five columns, then the message and its fields.
#include "log/line_sink.h"

#include <memory>
#include <string_view>
#include <utility>

#include <spdlog/pattern_formatter.h>

namespace logging {

namespace {

// Turns one spdlog event into a finished text line and passes it to the writer given at
// construction. The constructor builds a formatter whose custom level flag takes its text from the
// same table that later supplies the colour, so the two stay matched. For each event the formatter
// has to run first, because it also records in the message where the level begins and ends; the
// colour codes are then placed around that range.
struct LevelStyle {
    std::string_view text;
    std::string_view colour;
};

// The views point at string literals, so they stay valid for good. Each text is five characters
// wide, and critical events read as ERROR.
LevelStyle level_style(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
        return {"TRACE", "\x1b[35m"};
    case spdlog::level::debug:
        return {"DEBUG", "\x1b[34m"};
    case spdlog::level::info:
        return {" INFO", "\x1b[32m"};
    case spdlog::level::warn:
        return {" WARN", "\x1b[33m"};
    case spdlog::level::err:
    case spdlog::level::critical:
        return {"ERROR", "\x1b[31m"};
    case spdlog::level::off:
    case spdlog::level::n_levels:
        break;
    }
    return {"ERROR", "\x1b[31m"};
}

constexpr std::string_view colour_reset = "\x1b[0m";

// The "%*" flag: the level, upper case, right-aligned in five columns.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& message, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view text = level_style(message.level).text;
        dest.append(text.data(), text.data() + text.size());
    }

    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

// "2026-12-16T05:27:43.123456Z  INFO message field=value"; %^ and %$ mark the coloured range.
constexpr const char* line_pattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v";

} // namespace

LineSink::LineSink(LineWriter writer, Colour colour)
    : m_writer(std::move(writer))
    , m_colour(colour) {
    // The empty end-of-line string keeps spdlog from adding a line break.
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "");
    // The flag is registered first because set_pattern compiles the pattern at once and needs the
    // handler for '*' by then.
    formatter->add_flag<LevelFlag>('*').set_pattern(line_pattern);
    formatter_ = std::move(formatter);
}

void LineSink::sink_it_(const spdlog::details::log_msg& message) {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    const std::string_view line(formatted.data(), formatted.size());
    // format has just set this range, through mutable members of the const message. A 27-character
    // timestamp and a space put the level at 28 up to 33.
    if (m_colour == Colour::Off || message.color_range_end <= message.color_range_start) {
        m_writer(line);
        return;
    }

    spdlog::memory_buf_t coloured;
    const auto append = [&coloured](std::string_view text) {
        coloured.append(text.data(), text.data() + text.size());
    };
    append(line.substr(0, message.color_range_start));
    append(level_style(message.level).colour);
    append(line.substr(message.color_range_start, message.color_range_end - message.color_range_start));
    append(colour_reset);
    append(line.substr(message.color_range_end));
    m_writer(std::string_view(coloured.data(), coloured.size()));
}

} // namespace logging
