// The UTF-8 check and lossy decoding by maximal subparts.
#include "json/utf8.h"

#include <cstddef>
#include <cstdint>

namespace json {

namespace {

// Checks, repairs, counts, cuts and builds UTF-8 text. to_utf8_lossy uses the ranges from lead_of
// to stop at the first byte that does not fit, while is_valid_utf8 decodes a whole code point and
// tests it afterwards; both accept the same sequences. The counting and cutting functions do not
// validate: they take a byte of the form 10xxxxxx as a continuation and any other as the start of
// a character. Returned views point into the caller's bytes, which must outlive them.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The range the byte after a lead byte must fall in; later continuation bytes are 0x80-0xBF.
// This is what excludes overlong forms, surrogates and values past U+10FFFF.
struct Lead {
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
};

// Length 0 marks a byte that cannot start a multi-byte character: a continuation byte, 0xC0, 0xC1,
// or 0xF5 and up. The test for 0xED has to precede the 0xE1-0xEF range that contains it, or
// surrogates such as ED A0 80 would be accepted.
Lead lead_of(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF)
        return {2};
    if (byte == 0xE0)
        return {3, 0xA0, 0xBF};
    if (byte == 0xED)
        return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF)
        return {3};
    if (byte == 0xF0)
        return {4, 0x90, 0xBF};
    if (byte == 0xF4)
        return {4, 0x80, 0x8F};
    if (byte >= 0xF1 && byte <= 0xF3)
        return {4};
    return {};
}

} // namespace

std::string to_utf8_lossy(std::string_view bytes) {
    std::string text;
    // Enough for valid input; a replacement takes three bytes, so bad input can make the text grow
    // past this.
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        const Lead lead = lead_of(byte);
        if (lead.length == 0) {
            text += replacement;
            ++i;
            continue;
        }
        // Count the bytes that still fit the character; a shortfall is one replacement for all
        // of them, and the offending byte is looked at again as a new start.
        std::size_t good = 1;
        // For E2 82 41, good stops at 2 because 0x41 is below 0x80: E2 82 become one replacement
        // and 0x41 is then read as "A". For ED A0 80, A0 is above 0x9F, so good stays 1 and each
        // of the three bytes ends up as its own replacement.
        while (good < lead.length && i + good < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + good]);
            const unsigned char low = good == 1 ? lead.second_low : 0x80;
            const unsigned char high = good == 1 ? lead.second_high : 0xBF;
            if (next < low || next > high)
                break;
            ++good;
        }
        if (good == lead.length)
            text.append(bytes.substr(i, good));
        else
            text += replacement;
        // good is at least 1, so the loop moves forward even on bad input.
        i += good;
    }
    return text;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // Checked before the loop below, which reads up to text[i + length - 1].
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // smallest is indexed by sequence length. C0 80 decodes to 0, below the 0x80 that two
        // bytes must reach, so it is refused as overlong.
        if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

std::string_view first_characters(std::string_view text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if ((static_cast<unsigned char>(text[index]) & 0xC0) == 0x80)
            continue;
        // Tested only at the start of a character, so the last one kept has all its continuation
        // bytes. With limit 1, C3 A9 61 is cut at index 2.
        if (characters == limit)
            return text.substr(0, index);
        ++characters;
    }
    return text;
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

std::string_view first_bytes(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    // The text is longer than limit here, so text[cut] is a readable byte. For C3 A9 with limit 1,
    // text[1] is a continuation, cut falls to 0 and the result is empty.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        // U+20AC splits into 2, 0x02 and 0x2C, giving E2 82 AC.
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only a carriage return directly before a line feed is dropped: "a\r\nb\r" gives "a" and
        // "b\r". Empty text gives no lines, and a lone line feed gives one empty line.
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace json
