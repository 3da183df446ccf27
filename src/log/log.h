// Process-wide structured logging: one line per event, filtered by target and level.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

namespace logging {

enum class Level { Trace, Debug, Info, Warn, Error };

// One name=value pair printed after the message. Text is kept as it is; any other value is
// formatted with fmt's "{}".
struct Field {
    template <class T>
        requires std::is_convertible_v<T&&, std::string_view> ||
                 fmt::is_formattable<std::remove_cvref_t<T>>::value
    Field(std::string_view field_name, T&& field_value)
        : name(field_name)
        , value(to_text(std::forward<T>(field_value))) {}

    std::string_view name;
    std::string value;

private:
    template <class T>
    static std::string to_text(T&& field_value) {
        if constexpr (std::is_same_v<std::remove_cvref_t<T>, std::string>)
            return std::forward<T>(field_value);
        else if constexpr (std::is_convertible_v<T&&, std::string_view>)
            return std::string(std::string_view(field_value));
        else
            return fmt::format("{}", field_value);
    }
};

// The fields of one event, printed in this order.
using Fields = std::initializer_list<Field>;

enum class Output { Stdout, Stderr };

// Environment variable holding the filter.
inline constexpr const char* filter_variable = "HARBREK_LOG";
// Info and above from every target that begins with "harbrek_terminal"; nothing else.
inline constexpr const char* default_filter = "harbrek_terminal=info";

// Installs the process-wide logger writing to the given stream. The filter comes from HARBREK_LOG
// (unset or unparsable: the default filter, silently); the level carries colour codes unless
// NO_COLOR is set to a non-empty value. Returns false, changing nothing, when a logger is already
// installed. Call from any thread.
bool install(Output output);

// True when an event of this target and level would be written; false before install. Cheap, so
// callers can skip building costly fields.
bool enabled(std::string_view target, Level level);

// Writes one line when the filter lets the event through. Callable from any thread; lines never
// interleave and each is flushed at once.
void write(std::string_view target, Level level, std::string_view message, Fields fields = {});

inline void trace(std::string_view target, std::string_view message, Fields fields = {}) {
    write(target, Level::Trace, message, fields);
}

inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
    write(target, Level::Debug, message, fields);
}

inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
    write(target, Level::Info, message, fields);
}

inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
    write(target, Level::Warn, message, fields);
}

inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
    write(target, Level::Error, message, fields);
}

} // namespace logging
