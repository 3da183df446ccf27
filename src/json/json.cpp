// The strict JSON layer: the duplicate-refusing parser, the writers and the reader's messages.
#include "json/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace json {
namespace {

// Builds a Value from nlohmann's SAX events like its own DOM builder, but stops at the first
// object key that is already present in the object being built, or with Repeats::Report notes
// it with its place and lets the later value replace the earlier one.
class StrictBuilder {
public:
    enum class Repeats { Refuse, Report };

    StrictBuilder(std::string_view text, Repeats repeats) : m_text(text), m_repeats(repeats) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Value::number_integer_t value) { return add(value); }
    bool number_unsigned(Value::number_unsigned_t value) { return add(value); }
    bool number_float(Value::number_float_t value, const std::string&) { return add(value); }
    bool string(std::string& value) { return add(std::move(value)); }
    bool binary(Value::binary_t& value) { return add(std::move(value)); }

    bool start_object(std::size_t) {
        if (!room_for_one_more_level())
            return false;
        enter();
        Value* object = place(Value::object());
        m_open.push_back(object);
        return true;
    }

    bool key(std::string& key) {
        Value& object = *m_open.back();
        if (object.contains(key)) {
            if (m_repeats == Repeats::Refuse) {
                m_error = Error{"duplicate key `" + key + "`"};
                return false;
            }
            m_repeated_keys.push_back(RepeatedKey{m_place.to_string(), key});
        }
        if (m_repeats == Repeats::Report)
            m_key = key;
        m_slot = &object[std::move(key)];
        return true;
    }

    bool end_object() {
        leave();
        return true;
    }

    bool start_array(std::size_t) {
        if (!room_for_one_more_level())
            return false;
        enter();
        Value* array = place(Value::array());
        m_open.push_back(array);
        return true;
    }

    bool end_array() {
        leave();
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        m_error = Error{syntax_message(position, ex.what())};
        return false;
    }

    Value take_root() { return std::move(m_root); }
    std::vector<RepeatedKey> take_repeated_keys() { return std::move(m_repeated_keys); }
    Error take_error() { return std::move(m_error).value_or(Error{"invalid JSON"}); }

private:
    // Keeps the place of the object or array about to open (its key, or its index in the array
    // holding it) while repeats are reported.
    void enter() {
        if (m_repeats == Repeats::Refuse || m_open.empty())
            return;
        const Value& parent = *m_open.back();
        m_place.push_back(parent.is_array() ? std::to_string(parent.size()) : m_key);
    }

    void leave() {
        m_open.pop_back();
        if (m_repeats == Repeats::Report && !m_open.empty())
            m_place.pop_back();
    }

    // Writing, copying and comparing a value recurse once per level, so a text may not nest
    // deeper than max_nesting_depth.
    bool room_for_one_more_level() {
        if (m_open.size() < max_nesting_depth)
            return true;
        const std::size_t position = opening_bracket_end(max_nesting_depth + 1);
        m_error = Error{"recursion limit exceeded at line " + std::to_string(line_of(position)) + " column " +
                        std::to_string(column_of(position))};
        return false;
    }

    // The offset just after the bracket that opens level `level` (outside strings). The parser
    // reached it without a syntax error, so this plain scan sees the same brackets.
    std::size_t opening_bracket_end(std::size_t level) const {
        std::size_t depth = 0;
        bool in_string = false;
        for (std::size_t i = 0; i < m_text.size(); ++i) {
            const char c = m_text[i];
            if (in_string) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '[' || c == '{') {
                if (++depth == level)
                    return i + 1;
            } else if (c == ']' || c == '}') {
                --depth;
            }
        }
        return m_text.size();
    }

    template <class V>
    bool add(V&& value) {
        place(Value(std::forward<V>(value)));
        return true;
    }

    // Puts a finished or freshly opened value where the text says it goes.
    Value* place(Value value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Value& parent = *m_open.back();
        if (parent.is_array()) {
            auto& elements = parent.get_ref<Value::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *m_slot = std::move(value);
        return m_slot;
    }

    // serde_json's wording for the common syntax errors ("EOF while parsing a list", "trailing
    // characters"), otherwise nlohmann's own description of the token; then the place in the text.
    std::string syntax_message(std::size_t position, std::string_view what) const {
        if (const auto bracket = what.find("] "); bracket != std::string_view::npos)
            what.remove_prefix(bracket + 2);
        if (what.starts_with("parse error")) {
            if (const auto colon = what.find(": "); colon != std::string_view::npos)
                what.remove_prefix(colon + 2);
        }
        return describe_syntax_error(what) + " at line " + std::to_string(line_of(position)) +
               " column " + std::to_string(column_of(position));
    }

    static std::string describe_syntax_error(std::string_view what) {
        constexpr std::string_view prefix = "syntax error while parsing ";
        const auto dash = what.find(" - ");
        if (!what.starts_with(prefix) || dash == std::string_view::npos)
            return std::string(what);
        const std::string_view context = what.substr(prefix.size(), dash - prefix.size());
        const std::string_view detail = what.substr(dash + 3);
        if (detail.find("; expected end of input") != std::string_view::npos)
            return "trailing characters";
        if (detail.find("missing closing quote") != std::string_view::npos)
            return "EOF while parsing a string";
        if (detail.starts_with("unexpected end of input")) {
            if (context.starts_with("object"))
                return "EOF while parsing an object";
            if (context.starts_with("array"))
                return "EOF while parsing a list";
            return "EOF while parsing a value";
        }
        return std::string(detail);
    }

    std::string_view read_part(std::size_t position) const {
        return m_text.substr(0, std::min(position, m_text.size()));
    }

    std::size_t line_of(std::size_t position) const {
        const std::string_view read = read_part(position);
        return 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
    }

    std::size_t column_of(std::size_t position) const {
        const std::string_view read = read_part(position);
        const std::size_t line_start = read.rfind('\n');
        return line_start == std::string_view::npos ? read.size() : read.size() - line_start - 1;
    }

    std::string_view m_text;
    Repeats m_repeats;
    Value m_root;
    // Objects and arrays still open, innermost last. Their addresses are stable: a parent only
    // grows after its open child has been closed.
    std::vector<Value*> m_open;
    // The member created by the last key, waiting for its value.
    Value* m_slot = nullptr;
    // With Repeats::Report: the place of the innermost open value, the last key read, and the
    // repeats found so far.
    Value::json_pointer m_place;
    std::string m_key;
    std::vector<RepeatedKey> m_repeated_keys;
    std::optional<Error> m_error;
};

// A double the way serde_json prints one (Rust's ryu): shortest digits that read back the same,
// at least one decimal ("22.0"), and exponent form only for very large or small magnitudes.
std::string format_float(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    std::string out = std::signbit(value) ? "-" : "";
    if (value == 0)
        return out + "0.0";

    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                      std::chars_format::scientific);
    const std::string_view scientific(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (const char c : scientific.substr(0, e)) {
        if (c != '.')
            digits += c;
    }
    std::string_view exponent_text = scientific.substr(e + 1);
    if (exponent_text.starts_with('+'))
        exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    // The value is 0.<digits> times ten to the point_position.
    const int point_position = exponent + 1;
    if (point_position >= length && point_position <= 16)
        return out + digits + std::string(static_cast<std::size_t>(point_position - length), '0') + ".0";
    if (point_position > 0 && point_position <= 16)
        return out + digits.substr(0, static_cast<std::size_t>(point_position)) + "." +
               digits.substr(static_cast<std::size_t>(point_position));
    if (point_position > -5 && point_position <= 0)
        return out + "0." + std::string(static_cast<std::size_t>(-point_position), '0') + digits;
    out += digits.substr(0, 1);
    if (length > 1)
        out += "." + digits.substr(1);
    return out + "e" + std::to_string(point_position - 1);
}

// A string the way Rust's Debug format quotes it.
std::string quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                std::array<char, 8> hex{};
                std::snprintf(hex.data(), hex.size(), "%x", static_cast<unsigned>(c));
                out += "\\u{" + std::string(hex.data()) + "}";
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// The value as serde_json names what it found instead of what it expected.
std::string describe(const Value& value) {
    switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case Value::value_t::string: return "string " + quote(value.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
    case Value::value_t::discarded: return "discarded value";
    }
    return "value";
}

// serde's list of accepted names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
    auto ticked = [](std::string_view name) { return "`" + std::string(name) + "`"; };
    if (names.size() == 1)
        return ticked(names[0]);
    if (names.size() == 2)
        return ticked(names[0]) + " or " + ticked(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i > 0 ? ", " : "") + ticked(names[i]);
    return out;
}

Decoded<std::size_t> variant_index(std::string_view text, std::span<const std::string_view> names) {
    const auto found = std::find(names.begin(), names.end(), text);
    if (found != names.end())
        return static_cast<std::size_t>(found - names.begin());
    if (names.empty())
        return std::unexpected(Error{"unknown variant `" + std::string(text) + "`, there are no variants"});
    return std::unexpected(Error{"unknown variant `" + std::string(text) + "`, expected " + one_of(names)});
}

}  // namespace

Decoded<Value> parse(std::string_view text) {
    StrictBuilder builder(text, StrictBuilder::Repeats::Refuse);
    if (!Value::sax_parse(text.begin(), text.end(), &builder))
        return std::unexpected(builder.take_error());
    return builder.take_root();
}

Decoded<ParsedWithRepeats> parse_reporting_repeats(std::string_view text) {
    StrictBuilder builder(text, StrictBuilder::Repeats::Report);
    if (!Value::sax_parse(text.begin(), text.end(), &builder))
        return std::unexpected(builder.take_error());
    return ParsedWithRepeats{builder.take_root(), builder.take_repeated_keys()};
}

std::string write(const Value& value) {
    return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::string write(const Record& record) {
    return record.dump(-1, ' ', false, Record::error_handler_t::replace);
}

Error invalid_type(const Value& found, std::string_view expected) {
    return Error{"invalid type: " + describe(found) + ", expected " + std::string(expected)};
}

Error invalid_value(const Value& found, std::string_view expected) {
    return Error{"invalid value: " + describe(found) + ", expected " + std::string(expected)};
}

Decoded<bool> Codec<bool>::decode(const Value& value) {
    if (!value.is_boolean())
        return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Decoded<std::string> Codec<std::string>::decode(const Value& value) {
    if (!value.is_string())
        return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Decoded<double> Codec<double>::decode(const Value& value) {
    if (!value.is_number())
        return std::unexpected(invalid_type(value, "f64"));
    return value.get<double>();
}

ObjectReader::ObjectReader(const Value& value, std::string_view record_name)
    : m_value(value), m_record_name(record_name) {
    if (!value.is_object() && !value.is_array())
        m_failure = invalid_type(value, "struct " + m_record_name);
}

const Value* ObjectReader::next(std::string_view key, Presence presence) {
    const std::size_t position = m_field_count++;
    if (m_value.is_object()) {
        const auto found = m_value.find(key);
        if (found == m_value.end()) {
            if (presence == Presence::Required && !m_missing_key)
                m_missing_key = std::string(key);
            return nullptr;
        }
        // The object is walked in key order, so a failure at a smaller key is the one reported.
        if (m_failure && m_failure_key <= key)
            return nullptr;
        return &*found;
    }
    if (!m_value.is_array() || m_failure || m_short_at)
        return nullptr;
    if (position >= m_value.size()) {
        if (presence != Presence::Defaulted)
            m_short_at = position;
        return nullptr;
    }
    return &m_value[position];
}

void ObjectReader::fail(std::string_view key, Error error) {
    if (m_failure && !(m_value.is_object() && key < m_failure_key))
        return;
    m_failure = std::move(error);
    m_failure_key = std::string(key);
}

std::optional<Error> ObjectReader::error() const {
    if (m_failure)
        return m_failure;
    if (m_short_at) {
        return Error{"invalid length " + std::to_string(*m_short_at) + ", expected struct " +
                     m_record_name + " with " + std::to_string(m_field_count) +
                     (m_field_count == 1 ? " element" : " elements")};
    }
    if (m_missing_key)
        return Error{"missing field `" + *m_missing_key + "`"};
    if (m_value.is_array() && m_value.size() > m_field_count)
        return Error{"invalid length " + std::to_string(m_value.size()) +
                     ", expected fewer elements in array"};
    return std::nullopt;
}

namespace detail {

Decoded<std::size_t> decode_variant(const Value& value, std::span<const std::string_view> names) {
    if (value.is_string())
        return variant_index(value.get_ref<const std::string&>(), names);
    if (!value.is_object())
        return std::unexpected(invalid_type(value, one_of(names)));
    if (value.size() != 1)
        return std::unexpected(invalid_value(value, one_of(names)));
    const auto entry = value.begin();
    auto index = variant_index(entry.key(), names);
    if (!index)
        return index;
    if (!entry.value().is_null())
        return std::unexpected(invalid_type(entry.value(), "null"));
    return index;
}

void unnamed_enum_value() {
    std::fputs("json: an enumeration value is missing from its name table\n", stderr);
    std::abort();
}

}  // namespace detail
}  // namespace json
