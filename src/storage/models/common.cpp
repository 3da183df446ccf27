// Trimming, colours, the tag rule, record ids, the tags column and the AuthMethod JSON form.
#include "storage/models/common.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <locale.h>

#include "json/json.h"
#include "json/utf8.h"

namespace storage::models {

namespace {

// Holds the text and id rules that stored records share. Trimming, word splitting and case mapping
// walk UTF-8 through decode_at, which moves at least one byte at a time even over malformed input.
// optional builds on trim, and required_text, validate_color and normalize_tags build on optional,
// so blank text counts as absent throughout. Case mapping uses one locale object, loaded on first
// use. Ids come from the clock in record_id and from OpenSSL's random bytes in new_uuid. The names
// below serve both the column text and the JSON form of AuthMethod, and their order must match the
// enum.
constexpr std::array<std::string_view, 3> auth_method_names{"password", "key", "agent"};

// One code point read from UTF-8 text; a byte that starts no valid sequence reads as itself.
struct CodePoint {
    char32_t value;
    // Counted in bytes and never 0, which keeps the loops that add it moving forward.
    std::size_t length;
};

CodePoint decode_at(std::string_view text, std::size_t at) {
    // The caller must pass a position inside the text; there is no check for the end here.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // Length 0 means a continuation byte or an impossible lead byte. A sequence cut off by the end
    // of the text is also read as a single byte.
    if (length == 0 || at + length > text.size())
        return {lead, 1};
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C2 A0 the lead gives 2, and the next byte makes it (2 << 6) | 0x20 = 0xA0, the
    // no-break space.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return {lead, 1};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

// The start of the code point that ends at `end` (exclusive).
std::size_t start_before(std::string_view text, std::size_t end) {
    // Needs end > 0. Walks back over continuation bytes, at most four bytes in all.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    // Decoding forward confirms the guess. In "a" followed by C2 A0, end 3 leads back to 1 and the
    // length 2 fits. In "a" followed by a stray 80, the walk reaches "a", whose length 1 is not 2,
    // so only the last byte is taken.
    return decode_at(text, start).length == end - start ? start : end - 1;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    // The range stops at U+200A, so the zero-width space U+200B is not trimmed and does not split
    // words.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Unicode case tables come from glibc's C.UTF-8 locale; without it only ASCII is folded.
locale_t unicode_locale() {
    // Created once and never freed. It is null when the system lacks the locale, so users of the
    // handle test it first. The process-wide locale is not touched.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return locale;
}

bool is_cased(char32_t c, locale_t locale) {
    const auto wide = static_cast<wint_t>(c);
    // Without the locale, setting bit 0x20 folds ASCII capitals onto small letters, so one range
    // check covers both.
    return locale ? (iswupper_l(wide, locale) || iswlower_l(wide, locale)) : ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

} // namespace

std::string_view trim(std::string_view text) {
    // The result is a view into the caller's text and lives only as long as that text. Blank input
    // gives an empty view, since the second loop stops at begin.
    std::size_t begin = 0;
    while (begin < text.size()) {
        const CodePoint point = decode_at(text, begin);
        if (!is_white_space(point.value))
            break;
        begin += point.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = start_before(text, end);
        if (!is_white_space(decode_at(text, start).value))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t word_start = 0;
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint point = decode_at(text, at);
        if (is_white_space(point.value)) {
            // False for leading white space and inside a run, so no empty word is stored. In "a
            // b" the first space stores "a" and sets word_start to 2; the second finds at equal to
            // 2 and only moves it to 3.
            if (at > word_start)
                words.push_back(text.substr(word_start, at - word_start));
            word_start = at + point.length;
        }
        at += point.length;
    }
    // The last word has no white space after it to trigger the push above.
    if (text.size() > word_start)
        words.push_back(text.substr(word_start));
    return words;
}

// Full lower-casing: the one-to-one mappings plus the two context and length exceptions, dotted
// capital I (two code points) and a word-final capital sigma.
std::string to_lower(std::string_view text) {
    constexpr char32_t capital_i_with_dot = 0x130;
    constexpr char32_t capital_sigma = 0x3A3;
    const locale_t locale = unicode_locale();
    std::string out;
    out.reserve(text.size());
    char32_t previous = 0;
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint point = decode_at(text, at);
        at += point.length;
        char32_t lower = point.value;
        // ASCII is mapped by hand, so it works the same with or without the locale tables.
        if (point.value < 0x80) {
            if (point.value >= 'A' && point.value <= 'Z')
                lower = point.value + ('a' - 'A');
        } else if (point.value == capital_i_with_dot) {
            // The small i goes out here and the combining dot above, U+0307, through the common
            // append below.
            json::append_utf8(out, 'i');
            lower = 0x307;
        } else if (point.value == capital_sigma) {
            const bool followed_by_cased = at < text.size() && is_cased(decode_at(text, at).value, locale);
            // Final sigma needs a cased letter directly before it and none directly after. "ΟΣ"
            // ends in U+03C2, while a lone "Σ" has previous 0 and becomes U+03C3.
            lower = is_cased(previous, locale) && !followed_by_cased ? 0x3C2 : 0x3C3;
        } else if (locale) {
            lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(point.value), locale));
        }
        // Keeps the source code point, not its lower-case form, as context for a following sigma.
        previous = point.value;
        json::append_utf8(out, lower);
    }
    return out;
}

namespace {

// A code point whose upper case is several code points (Unicode's unconditional special casing);
// unused places of `upper` are 0.
struct MultipleUpper {
    // Not always a small letter: title-case forms such as U+1FBC are listed too.
    char32_t lower;
    // Sixteen bits are enough because each part in the table lies below U+10000.
    std::array<char16_t, 3> upper;
};

// Sorted by `lower`. The Greek letters with an iota subscript from U+1F80 to U+1FAF follow a rule
// (see upper_of_iota_subscript) and are not listed.
constexpr std::array<MultipleUpper, 54> multiple_uppers{{
    {0x00DF, {0x53, 0x53}},          {0x0149, {0x2BC, 0x4E}},         {0x01F0, {0x4A, 0x30C}},
    {0x0390, {0x399, 0x308, 0x301}}, {0x03B0, {0x3A5, 0x308, 0x301}}, {0x0587, {0x535, 0x552}},
    {0x1E96, {0x48, 0x331}},         {0x1E97, {0x54, 0x308}},         {0x1E98, {0x57, 0x30A}},
    {0x1E99, {0x59, 0x30A}},         {0x1E9A, {0x41, 0x2BE}},         {0x1F50, {0x3A5, 0x313}},
    {0x1F52, {0x3A5, 0x313, 0x300}}, {0x1F54, {0x3A5, 0x313, 0x301}}, {0x1F56, {0x3A5, 0x313, 0x342}},
    {0x1FB2, {0x1FBA, 0x399}},       {0x1FB3, {0x391, 0x399}},        {0x1FB4, {0x386, 0x399}},
    {0x1FB6, {0x391, 0x342}},        {0x1FB7, {0x391, 0x342, 0x399}}, {0x1FBC, {0x391, 0x399}},
    {0x1FC2, {0x1FCA, 0x399}},       {0x1FC3, {0x397, 0x399}},        {0x1FC4, {0x389, 0x399}},
    {0x1FC6, {0x397, 0x342}},        {0x1FC7, {0x397, 0x342, 0x399}}, {0x1FCC, {0x397, 0x399}},
    {0x1FD2, {0x399, 0x308, 0x300}}, {0x1FD3, {0x399, 0x308, 0x301}}, {0x1FD6, {0x399, 0x342}},
    {0x1FD7, {0x399, 0x308, 0x342}}, {0x1FE2, {0x3A5, 0x308, 0x300}}, {0x1FE3, {0x3A5, 0x308, 0x301}},
    {0x1FE4, {0x3A1, 0x313}},        {0x1FE6, {0x3A5, 0x342}},        {0x1FE7, {0x3A5, 0x308, 0x342}},
    {0x1FF2, {0x1FFA, 0x399}},       {0x1FF3, {0x3A9, 0x399}},        {0x1FF4, {0x38F, 0x399}},
    {0x1FF6, {0x3A9, 0x342}},        {0x1FF7, {0x3A9, 0x342, 0x399}}, {0x1FFC, {0x3A9, 0x399}},
    {0xFB00, {0x46, 0x46}},          {0xFB01, {0x46, 0x49}},          {0xFB02, {0x46, 0x4C}},
    {0xFB03, {0x46, 0x46, 0x49}},    {0xFB04, {0x46, 0x46, 0x4C}},    {0xFB05, {0x53, 0x54}},
    {0xFB06, {0x53, 0x54}},          {0xFB13, {0x544, 0x546}},        {0xFB14, {0x544, 0x535}},
    {0xFB15, {0x544, 0x53B}},        {0xFB16, {0x54E, 0x546}},        {0xFB17, {0x544, 0x53D}},
}};

// U+1F80 to U+1FAF: three runs of sixteen (alpha, eta, omega), small and title-case forms of
// eight breathing and accent variants each, whose upper case is the capital of that variant and
// a capital iota.
bool upper_of_iota_subscript(std::string& out, char32_t c) {
    if (c < 0x1F80 || c > 0x1FAF)
        return false;
    constexpr std::array<char32_t, 3> capitals{0x1F08, 0x1F28, 0x1F68};
    // Each run holds small forms in its first eight places and title-case forms in the next eight;
    // c & 7 drops that difference. U+1F95 is in run (0x15 / 16) = 1 with variant 5, giving 0x1F28
    // + 5 = U+1F2D, and U+1F9D gives the same.
    json::append_utf8(out, capitals[(c - 0x1F80) / 16] + (c & 7));
    json::append_utf8(out, 0x399);
    return true;
}

bool multiple_upper(std::string& out, char32_t c) {
    // A binary search, so a new entry must go in at its sorted place or lookups will miss.
    const auto found = std::ranges::lower_bound(multiple_uppers, c, {}, &MultipleUpper::lower);
    // lower_bound may stop at the next larger entry, so equality is checked. When the iota rule
    // does not match either, false is returned with out unchanged, and to_upper goes on to the
    // one-to-one mapping.
    if (found == multiple_uppers.end() || found->lower != c)
        return upper_of_iota_subscript(out, c);
    for (const char16_t part : found->upper) {
        if (part != 0)
            json::append_utf8(out, part);
    }
    return true;
}

} // namespace

std::string to_upper(std::string_view text) {
    const locale_t locale = unicode_locale();
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint point = decode_at(text, at);
        at += point.length;
        if (point.length == 1) {
            // ASCII, or a byte that starts no valid sequence: kept as it is.
            const char byte = text[at - 1];
            out += byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - ('a' - 'A')) : byte;
            continue;
        }
        // Tried before towupper_l, which can return only one code point and so could not turn "ß"
        // into "SS". These mappings work without the locale as well.
        if (multiple_upper(out, point.value))
            continue;
        const char32_t upper =
            locale ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(point.value), locale)) : point.value;
        json::append_utf8(out, upper);
    }
    return out;
}

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Folds A to Z only, so "É" and "é" stay different here although to_lower gives them the same
    // form.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::string_view auth_method_name(AuthMethod method) {
    // The enum value is the array index, so a new method needs its name at the same position.
    return auth_method_names[static_cast<std::size_t>(method)];
}

std::optional<AuthMethod> auth_method_from_name(std::string_view text) {
    const auto found = std::find(auth_method_names.begin(), auth_method_names.end(), text);
    if (found == auth_method_names.end())
        return std::nullopt;
    return static_cast<AuthMethod>(found - auth_method_names.begin());
}

std::optional<std::string> optional(std::optional<std::string> value) {
    if (!value)
        return std::nullopt;
    const std::string_view trimmed = trim(*value);
    if (trimmed.empty())
        return std::nullopt;
    // The trimmed view points into the parameter, which ends with this call, so the text is copied
    // out.
    return std::string(trimmed);
}

Result<std::string> required_text(std::string value, std::string_view label) {
    auto trimmed = optional(std::move(value));
    if (!trimmed)
        return std::unexpected(AppError::validation(std::string(label) + " is required."));
    return std::move(*trimmed);
}

bool url_has_password(std::string_view url) {
    const auto marker = url.find("//");
    if (marker == std::string_view::npos)
        return false;
    std::string_view authority = url.substr(marker + 2);
    // Cutting at the first "/", "?" or "#" keeps an "@" or ":" in the path from being taken for
    // userinfo. Without any of them the whole rest is the authority.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos)
        return false;
    return authority.substr(0, at).find(':') != std::string_view::npos;
}

Result<std::optional<std::string>> validate_color(std::optional<std::string> value) {
    auto color = optional(std::move(value));
    if (!color)
        return std::optional<std::string>{};
    // The length is tested first, so the index and the range after "#" are within the text.
    if (color->size() != 7 || (*color)[0] != '#' || !std::all_of(color->begin() + 1, color->end(), is_hex_digit))
        return std::unexpected(AppError::validation("Color must be a six-digit hexadecimal value."));
    std::transform(color->begin(), color->end(), color->begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - ('a' - 'A')) : c; });
    return color;
}

std::vector<std::string> normalize_tags(std::vector<std::string> tags) {
    struct Keyed {
        // The lower-case form is worked out once per tag, not again in each comparison of the
        // sort.
        std::string lower;
        std::string tag;
    };
    std::vector<Keyed> keyed;
    for (auto& tag : tags) {
        // A braced list is evaluated left to right, so to_lower reads the text before it is moved
        // away. Swapping the two fields would break this.
        if (auto trimmed = optional(std::move(tag)))
            keyed.push_back({to_lower(*trimmed), std::move(*trimmed)});
    }
    // Stability keeps tags with equal keys in the order given, which decides the spelling that
    // survives: "web", " Web ", "api" sort to "api", "web", "Web", and "Web" is then dropped.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.lower < b.lower; });
    std::vector<std::string> kept;
    for (auto& entry : keyed) {
        if (!kept.empty() && equal_ignoring_ascii_case(kept.back(), entry.tag))
            continue;
        kept.push_back(std::move(entry.tag));
    }
    return kept;
}

std::string tags_to_column(const std::vector<std::string>& tags) {
    return json::write(json::Value(tags));
}

Result<std::vector<std::string>> tags_from_column(std::string_view text) {
    auto parsed = json::parse(text);
    // Malformed JSON and a wrong shape give the same general database error; the parser's detail
    // is not passed on.
    if (!parsed)
        return std::unexpected(AppError::database());
    auto tags = json::decode<std::vector<std::string>>(*parsed);
    if (!tags)
        return std::unexpected(AppError::database());
    return std::move(*tags);
}

std::string record_id(std::string_view prefix, std::chrono::system_clock::time_point now) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const auto count = nanoseconds < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(nanoseconds);
    // Sixteen hex digits hold the largest 64-bit value, so to_chars cannot run out of room and its
    // error code needs no check.
    std::array<char, 16> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), count, 16);
    std::string id(prefix);
    id += '_';
    // to_chars writes no terminator, so the returned pointer marks the end. A count of 255 with
    // the prefix "host" gives "host_ff", without padding.
    id.append(digits.data(), written.ptr);
    return id;
}

std::string new_uuid() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        std::abort(); // no random source: nothing could be kept apart safely
    // Keeps the low four bits and sets the high four to 4, so the third group of the text starts
    // with "4".
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    // Keeps six random bits and sets the top two to 10, so the fourth group starts with 8, 9, a or
    // b.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char hex[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 32 digits
        // and 4 dashes, the 36 characters reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        id += hex[bytes[i] >> 4];
        id += hex[bytes[i] & 0x0F];
    }
    return id;
}

} // namespace storage::models

namespace storage::repositories::groups {

std::string new_id(std::string_view prefix) {
    return models::record_id(prefix, std::chrono::system_clock::now());
}

} // namespace storage::repositories::groups

std::expected<storage::models::AuthMethod, json::Error>
json::Codec<storage::models::AuthMethod>::decode(const json::Value& value) {
    // The result is a position in auth_method_names, which the cast below turns into the enum
    // value; this relies on the same order as auth_method_name.
    auto index = json::detail::decode_variant(value, storage::models::auth_method_names);
    if (!index)
        return std::unexpected(std::move(index).error());
    return static_cast<storage::models::AuthMethod>(*index);
}

nlohmann::ordered_json json::Codec<storage::models::AuthMethod>::encode(storage::models::AuthMethod method) {
    // Uses the same lookup as the column text, so the JSON and database spellings cannot drift
    // apart.
    return std::string(storage::models::auth_method_name(method));
}
