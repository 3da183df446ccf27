// The strict JSON layer: parsing that refuses repeated keys, compact writers and typed decoding.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/utf8.h"

namespace json {

// A free-form value. Object keys are kept sorted in ascending byte order, so that is the order
// they are written in.
using Value = nlohmann::json;

// A written record. Object keys keep their insertion order, which codecs make the declaration
// order. A free-form Value embedded in a Record (`record["payload"] = Record(value)`, or
// `json::encode(value)`) keeps its sorted key order, because the conversion copies the keys in
// the order the Value iterates them.
using Record = nlohmann::ordered_json;

// The reader's description of a problem, worded like serde_json's messages because the user
// interface may show it ("invalid type: string \"21\", expected u16", "missing field `label`").
struct Error {
    std::string message;

    bool operator==(const Error&) const = default;
};

template <class T>
using Decoded = std::expected<T, Error>;

// The deepest nesting of arrays and objects parse() accepts.
inline constexpr std::size_t max_nesting_depth = 128;

// Parses one JSON text. A syntax error, text after the value, an object that repeats a key at
// any depth ("duplicate key `name`") or arrays and objects nested deeper than max_nesting_depth
// ("recursion limit exceeded at line 1 column 129") is an Error. White space around the value is
// allowed.
Decoded<Value> parse(std::string_view text);

// A key that one object gives more than once: the object's place as a JSON pointer ("" for the
// top level, "/contributes/snippets/0" below it) and the key. One entry per repetition.
struct RepeatedKey {
    std::string object;
    std::string key;

    bool operator==(const RepeatedKey&) const = default;
};

struct ParsedWithRepeats {
    Value value;
    std::vector<RepeatedKey> repeated_keys;
};

// parse(), except that a repeated key is reported with its place instead of refused, for a
// reader whose rule on repeats depends on the record and the key (one that skips unknown keys,
// however often they come). The object holds the last value given for the key.
Decoded<ParsedWithRepeats> parse_reporting_repeats(std::string_view text);

// Compact text (no white space between tokens), exactly as nlohmann's dump() without indent,
// except that a string holding invalid UTF-8 has those bytes replaced by U+FFFD instead of
// throwing. Object keys in ascending byte order.
std::string write(const Value& value);
// The same for a record: object keys in declaration (insertion) order.
std::string write(const Record& record);


// "invalid type: {found}, expected {expected}", e.g. "invalid type: null, expected a string".
Error invalid_type(const Value& found, std::string_view expected);
// "invalid value: {found}, expected {expected}", e.g. "invalid value: integer `70000`, expected u16".
Error invalid_value(const Value& found, std::string_view expected);

// How a type is read from and written to JSON. Specialise it for a record or an enumeration:
//   static Decoded<T> decode(const Value& value);
//   static Record encode(const T& value);
// RecordCodec and EnumCodec below write both functions from a table.
template <class T>
struct Codec;

template <class T>
Decoded<T> decode(const Value& value) {
    return Codec<T>::decode(value);
}

template <class T>
Record encode(const T& value) {
    return Codec<T>::encode(value);
}

namespace detail {

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// serde's name for an integer type: "u16", "i64", ...
template <Integer T>
constexpr std::string_view integer_name() {
    constexpr std::array<std::string_view, 4> unsigned_names{"u8", "u16", "u32", "u64"};
    constexpr std::array<std::string_view, 4> signed_names{"i8", "i16", "i32", "i64"};
    constexpr std::size_t index = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
    return std::is_signed_v<T> ? signed_names[index] : unsigned_names[index];
}

// The index of the variant named by `value` in `names` (see EnumCodec for the accepted forms).
Decoded<std::size_t> decode_variant(const Value& value, std::span<const std::string_view> names);

[[noreturn]] void unnamed_enum_value();

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace detail

template <>
struct Codec<bool> {
    static Decoded<bool> decode(const Value& value);
    static Record encode(bool value) { return value; }
};

template <>
struct Codec<std::string> {
    static Decoded<std::string> decode(const Value& value);
    static Record encode(const std::string& value) { return value; }
};

template <>
struct Codec<double> {
    // Integers are taken as their floating point value.
    static Decoded<double> decode(const Value& value);
    static Record encode(double value) { return value; }
};

// Integers are exact: a floating point number (22.0 included), a string or a value outside the
// type's range is refused.
template <detail::Integer T>
struct Codec<T> {
    static Decoded<T> decode(const Value& value) {
        constexpr std::string_view name = detail::integer_name<T>();
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (!std::in_range<T>(number))
                return std::unexpected(invalid_value(value, name));
            return static_cast<T>(number);
        }
        if (value.is_number_integer()) {
            const auto number = value.get<std::int64_t>();
            if (!std::in_range<T>(number))
                return std::unexpected(invalid_value(value, name));
            return static_cast<T>(number);
        }
        return std::unexpected(invalid_type(value, name));
    }
    static Record encode(T value) { return value; }
};

// Null is nullopt; anything else must decode as T. Absent keys are handled by ObjectReader.
template <class T>
struct Codec<std::optional<T>> {
    static Decoded<std::optional<T>> decode(const Value& value) {
        if (value.is_null())
            return std::optional<T>{};
        auto decoded = Codec<T>::decode(value);
        if (!decoded)
            return std::unexpected(std::move(decoded).error());
        return std::optional<T>{std::move(*decoded)};
    }
    static Record encode(const std::optional<T>& value) {
        if (!value)
            return nullptr;
        return Codec<T>::encode(*value);
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static Decoded<std::vector<T>> decode(const Value& value) {
        if (!value.is_array())
            return std::unexpected(invalid_type(value, "a sequence"));
        std::vector<T> out;
        out.reserve(value.size());
        for (const Value& element : value) {
            auto decoded = Codec<T>::decode(element);
            if (!decoded)
                return std::unexpected(std::move(decoded).error());
            out.push_back(std::move(*decoded));
        }
        return out;
    }
    static Record encode(const std::vector<T>& values) {
        Record out = Record::array();
        for (const T& value : values)
            out.push_back(Codec<T>::encode(value));
        return out;
    }
};

// Any value at all; written with its keys in sorted order.
template <>
struct Codec<Value> {
    static Decoded<Value> decode(const Value& value) { return value; }
    static Record encode(const Value& value) { return Record(value); }
};

// Reads the fields of a record, one call per field in declaration order, then finish().
//
// The record may be a JSON object: keys are matched exactly, unknown keys are ignored. When
// several fields fail, the one whose key sorts first is reported (the order the object is
// walked in), and only when every present field decodes is a missing required field reported,
// the first in declaration order. The record may also be a JSON array of its values in
// declaration order: a missing element is "invalid length" unless the field has a default, an
// element too many is "invalid length" too. Anything else is "invalid type: ..., expected
// struct {record_name}".
class ObjectReader {
public:
    // `value` must outlive the reader.
    ObjectReader(const Value& value, std::string_view record_name);

    // A required field: a missing key is "missing field `{key}`".
    template <class T>
    void field(std::string_view key, T& out) {
        static_assert(!detail::IsOptional<T>::value, "use optional_field for an optional field");
        if (const Value* found = next(key, Presence::Required))
            read(key, *found, out);
    }

    // An optional field: an absent key or null gives nullopt.
    template <class T>
    void optional_field(std::string_view key, std::optional<T>& out) {
        out.reset();
        if (const Value* found = next(key, Presence::Optional))
            read(key, *found, out);
    }

    // A field with a default: an absent key leaves `out` as it is; null must decode as T.
    template <class T>
    void defaulted_field(std::string_view key, T& out) {
        if (const Value* found = next(key, Presence::Defaulted))
            read(key, *found, out);
    }

    // The decoded record, or the error that stopped it.
    template <class T>
    Decoded<T> finish(T record) {
        if (auto failure = error())
            return std::unexpected(std::move(*failure));
        return record;
    }

private:
    enum class Presence { Required, Optional, Defaulted };

    // The field's value, or nullptr when it is absent or no longer worth reading.
    const Value* next(std::string_view key, Presence presence);
    void fail(std::string_view key, Error error);
    std::optional<Error> error() const;

    template <class T>
    void read(std::string_view key, const Value& found, T& out) {
        auto decoded = Codec<T>::decode(found);
        if (!decoded) {
            fail(key, std::move(decoded).error());
            return;
        }
        out = std::move(*decoded);
    }

    const Value& m_value;
    std::string m_record_name;
    std::size_t m_field_count = 0;
    // The failure to report so far, and the key it belongs to.
    std::optional<Error> m_failure;
    std::string m_failure_key;
    // The first required key found missing in an object.
    std::optional<std::string> m_missing_key;
    // The array position at which elements ran out for a field without a default.
    std::optional<std::size_t> m_short_at;
};

// Field table entries for RecordCodec; the kinds match ObjectReader's three field functions.
enum class FieldKind { Required, Optional, Defaulted };

template <class R, class M>
struct FieldEntry {
    std::string_view key;
    M R::*member;
    FieldKind kind;
};

template <class R, class M>
constexpr FieldEntry<R, M> field(std::string_view key, M R::*member) {
    static_assert(!detail::IsOptional<M>::value, "use optional_field for an optional field");
    return {key, member, FieldKind::Required};
}

template <class R, class M>
constexpr FieldEntry<R, std::optional<M>> optional_field(std::string_view key,
                                                        std::optional<M> R::*member) {
    return {key, member, FieldKind::Optional};
}

template <class R, class M>
constexpr FieldEntry<R, M> defaulted_field(std::string_view key, M R::*member) {
    return {key, member, FieldKind::Defaulted};
}

// Writes Codec<T> for a record from a table, one line per field:
//
//   template <> struct json::Codec<HostInput> : json::RecordCodec<HostInput> {
//       static constexpr std::string_view record_name = "HostInput";
//       static constexpr auto fields = std::tuple{
//           json::field("label", &HostInput::label),
//           json::optional_field("notes", &HostInput::notes),
//           json::defaulted_field("tags", &HostInput::tags),
//       };
//   };
//
// Decoding starts from a value-initialised T, so a defaulted field keeps T's member initialiser.
// Encoding writes every field in table order, an absent optional as null.
template <class T>
struct RecordCodec {
    static Decoded<T> decode(const Value& value) {
        ObjectReader reader(value, Codec<T>::record_name);
        T record{};
        std::apply([&](const auto&... entry) { (read_field(reader, entry, record), ...); },
                   Codec<T>::fields);
        return reader.finish(std::move(record));
    }

    static Record encode(const T& record) {
        Record out = Record::object();
        std::apply(
            [&](const auto&... entry) {
                ((out[std::string(entry.key)] = json::encode(record.*entry.member)), ...);
            },
            Codec<T>::fields);
        return out;
    }

private:
    template <class M>
    static void read_field(ObjectReader& reader, const FieldEntry<T, M>& entry, T& record) {
        if (entry.kind == FieldKind::Defaulted) {
            reader.defaulted_field(entry.key, record.*entry.member);
            return;
        }
        if constexpr (detail::IsOptional<M>::value)
            reader.optional_field(entry.key, record.*entry.member);
        else
            reader.field(entry.key, record.*entry.member);
    }
};

// One entry of an enumeration's name table.
template <class E>
struct EnumName {
    E value;
    std::string_view name;
};

// Writes Codec<E> for an enumeration written as a string:
//
//   template <> struct json::Codec<AuthMethod> : json::EnumCodec<AuthMethod> {
//       static constexpr json::EnumName<AuthMethod> names[] = {
//           {AuthMethod::Password, "password"}, {AuthMethod::Key, "key"}, {AuthMethod::Agent, "agent"}};
//   };
//
// Reads a string equal byte for byte to a name, or an object with exactly one key that is a name
// and whose value is null ({"key":null}). Anything else is refused with a message naming the
// value found and the accepted names, e.g. "unknown variant `Key`, expected one of `password`,
// `key`, `agent`". Writes the name.
template <class E>
struct EnumCodec {
    static Decoded<E> decode(const Value& value) {
        constexpr auto& table = Codec<E>::names;
        std::array<std::string_view, std::size(table)> texts;
        for (std::size_t i = 0; i < texts.size(); ++i)
            texts[i] = table[i].name;
        auto index = detail::decode_variant(value, texts);
        if (!index)
            return std::unexpected(std::move(index).error());
        return table[*index].value;
    }

    static Record encode(E value) {
        for (const auto& entry : Codec<E>::names) {
            if (entry.value == value)
                return std::string(entry.name);
        }
        detail::unnamed_enum_value();
    }
};

}  // namespace json
