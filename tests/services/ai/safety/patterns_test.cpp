// The white-space rewrite of fixed patterns: where \s and \S are spelled out, what is left alone,
// and that the compiled sets are exactly Unicode's White_Space and its complement.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "services/ai/safety/patterns.h"
#include "json/utf8.h"

namespace {

namespace patterns = services::ai::patterns;

constexpr std::string_view space_ranges =
    "\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

std::string utf8(char32_t code_point) {
    std::string out;
    json::append_utf8(out, code_point);
    return out;
}

TEST(Patterns, RewritesSpacesOutsideAndInsideClasses) {
    const std::string ws(space_ranges);
    struct Case {
        std::string pattern;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"(a\s+b)", "a[" + ws + "]+b"},
        {R"([\s\d]x)", "[" + ws + R"(\d]x)"},
        {R"([^\s"']{4,})", "[^" + ws + R"("']{4,})"},
        // An escaped backslash followed by s is a backslash and an s.
        {R"(a\\s)", R"(a\\s)"},
        {R"(\\\s)", R"(\\[)" + ws + "]"},
        // "]" first in a class (also after "^") is a literal; the class ends at the next one.
        {R"([]\s]\s)", "[]" + ws + "][" + ws + "]"},
        {R"([^]\s]\s)", "[^]" + ws + "][" + ws + "]"},
        // Other escapes stay, also an escaped bracket inside a class.
        {R"(\b\d[\]\s]\[)", R"(\b\d[\])" + ws + R"(]\[)"},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(patterns::with_unicode_spaces(c.pattern), c.expected) << c.pattern;

    // \S becomes the complement's ranges, bracketed outside a class, bare inside one.
    const std::string non_space = patterns::with_unicode_spaces(R"(\S)");
    ASSERT_GE(non_space.size(), 2u);
    EXPECT_EQ(non_space.front(), '[');
    EXPECT_EQ(non_space.back(), ']');
    EXPECT_EQ(patterns::with_unicode_spaces(R"([\S])"), non_space);
    EXPECT_EQ(patterns::with_unicode_spaces(R"([^\S])"), "[^" + non_space.substr(1));
}

// Every code point is matched by exactly one of \s and \S, and \s by exactly the 25 White_Space ones.
TEST(Patterns, SpaceSetsAreUnicodeWhiteSpaceAndItsComplement) {
    const std::vector<std::pair<char32_t, char32_t>> white_space = {
        {0x09, 0x0D}, {0x20, 0x20},     {0x85, 0x85},     {0xA0, 0xA0},     {0x1680, 0x1680}, {0x2000, 0x200A},
        {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
    };
    auto is_white = [&](char32_t c) {
        for (auto [low, high] : white_space) {
            if (c >= low && c <= high)
                return true;
        }
        return false;
    };
    const auto space = patterns::compile(R"(\s)");
    const auto non_space = patterns::compile(R"(\S)");
    const auto negated = patterns::compile(R"([^\s])");
    int spaces = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const std::string text = utf8(c);
        const bool in_space = RE2::FullMatch(text, *space);
        spaces += in_space;
        if (in_space != is_white(c) || RE2::FullMatch(text, *non_space) == in_space ||
            RE2::FullMatch(text, *negated) == in_space) {
            ADD_FAILURE() << "code point " << static_cast<std::uint32_t>(c);
            break;
        }
    }
    EXPECT_EQ(spaces, 25);
}

TEST(Patterns, CompiledPatternsTakeUnicodeSpaceAsSeparator) {
    const auto value = patterns::compile(R"re((?i)\bpassword\s*[=:]\s*"?([^\s"']{4,}))re");
    std::string captured;
    EXPECT_TRUE(RE2::PartialMatch("PASSWORD:\u00A0abcd\u3000rest", *value, &captured));
    EXPECT_EQ(captured, "abcd");
    EXPECT_FALSE(RE2::PartialMatch("password:\u00A0ab\u2003cd", *value, &captured));
}

} // namespace
