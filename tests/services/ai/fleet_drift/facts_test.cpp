// Fleet drift facts: the probe output's lines as facts, profile names as key segments, and the
// differences between two hosts.
#include <gtest/gtest.h>

#include <string>

#include "services/ai/fleet_drift/facts.h"

namespace {

using services::ai::fleet_drift::compare_facts;
using services::ai::fleet_drift::FactSet;
using services::ai::fleet_drift::FleetDriftItem;
using services::ai::fleet_drift::normalize_fact_segment;
using services::ai::fleet_drift::parse_facts;

TEST(ParseFacts, KeepsTheLinesThatFormAFact) {
    struct Case {
        const char* name;
        std::string output;
        FactSet facts;
    };
    const std::string long_key(201, 'k');
    const Case cases[] = {
        {"a repeated key takes the later value; key and value are trimmed", "a=1\na=2\nb = x ", {{"a", "2"}, {"b", "x"}}},
        {"carriage returns before line feeds go", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"skipped: no key, a 201-byte key, a space or # in the key, a 1,001-byte value",
         "=v\n" + long_key + "=v\nmy key=v\nk#1=v\nbig=" + std::string(1001, 'v') + "\nok=1",
         {{"ok", "1"}}},
        {"a key alone keeps an empty value; a 1,000-byte value counts", "k=\nbig=" + std::string(1000, 'v'),
         {{"big", std::string(1000, 'v')}, {"k", ""}}},
        {"a 200-byte key counts", std::string(200, 'k') + "=v", {{std::string(200, 'k'), "v"}}},
        {"package names with a plus sign or a multiarch colon", "package.libstdc++6:amd64=12\npackage.g++=4:12.2",
         {{"package.g++", "4:12.2"}, {"package.libstdc++6:amd64", "12"}}},
        {"only the first = splits", "config.x=a=b", {{"config.x", "a=b"}}},
    };
    for (const auto& c : cases) {
        const auto facts = parse_facts(c.output);
        ASSERT_TRUE(facts.has_value()) << c.name;
        EXPECT_EQ(*facts, c.facts) << c.name;
    }
}

TEST(ParseFacts, StopsAtTwelveHundredAndRefusesOutputWithoutFacts) {
    std::string output;
    for (int n = 0; n < 1250; ++n)
        output += "fact." + std::to_string(10000 + n) + "=v\n";
    const auto facts = parse_facts(output);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->size(), 1200u);
    EXPECT_TRUE(facts->contains("fact.11199"));
    EXPECT_FALSE(facts->contains("fact.11200"));

    for (const std::string_view nothing : {"", "no equals sign here\nnor here", "=\n bad key = 1"}) {
        const auto refused = parse_facts(nothing);
        ASSERT_FALSE(refused.has_value()) << nothing;
        EXPECT_EQ(refused.error().code, "VALIDATION");
        EXPECT_EQ(refused.error().message, "The approved drift probe returned no comparable facts.");
    }
}

TEST(NormalizeFactSegment, LowerCaseLettersDigitsAndOneUnderscorePerOtherCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"My App (prod)", "my_app__prod"},
        {"Web", "web"},
        {"web", "web"},
        {"__x__", "x"},
        {"()", ""},
        {"Caf\xC3\xA9 bar", "caf__bar"},
        {"a\xE2\x82\xAC" "b", "a_b"},
        {"a\xF0\x9F\x98\x80" "b", "a_b"},
        {std::string(100, 'A'), std::string(80, 'a')},
        {"a\xFF" "b", "a_b"},
    };
    for (const auto& [name, segment] : cases)
        EXPECT_EQ(normalize_fact_segment(name), segment) << name;
}

TEST(CompareFacts, MissingDifferentAndExtraInKeyOrder) {
    const FactSet reference{{"a", "1"}, {"b", "2"}, {"same", "x"}};
    const FactSet host{{"b", "3"}, {"c", "4"}, {"same", "x"}};
    const std::vector<FleetDriftItem> expected{
        {"a", "missing", "1", std::nullopt},
        {"b", "different", "2", "3"},
        {"c", "extra", std::nullopt, "4"},
    };
    EXPECT_EQ(compare_facts(reference, host), expected);
    EXPECT_TRUE(compare_facts(reference, reference).empty());
    // Byte order: upper case before lower case, a plus sign before letters.
    const auto items = compare_facts({{"b", "1"}, {"B", "1"}}, {{"package.g++", "1"}});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].key, "B");
    EXPECT_EQ(items[1].key, "b");
    EXPECT_EQ(items[2].key, "package.g++");
}

} // namespace
