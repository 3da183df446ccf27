// The replacement of sent secret values: one pass from the left, the longer value first where two
// start together, markers never searched again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ai/safety/sent_secrets.h"

namespace {

namespace redact = services::ai::redact;

// Feeds a table of texts and value lists to redact_values and compares the whole output, so a
// missed and an extra replacement both fail.
struct SentSecretsCase {
    std::string name;
    std::string text;
    std::vector<std::string> values;
    std::string expected;
};

TEST(SentSecrets, EveryOccurrenceOfEveryValueIsReplacedOnce) {
    const std::string m(redact::api_key_marker);
    // In "xabcd" the match "xa" at byte 0 beats the longer "abcd" at byte 1 and uses up the "a",
    // leaving "bcd". In the last row the value starts inside the two-byte "é", so its first byte
    // \xc3 stays behind.
    const std::vector<SentSecretsCase> cases{
        {"no values", "Bearer k", {}, "Bearer k"},
        {"each occurrence", "k1 then k1", {"k1"}, m + " then " + m},
        {"side by side", "kk", {"k"}, m + m},
        {"the longer where both start", "abcdef", {"abc", "abcdef"}, m},
        {"the leftmost first", "xabcd", {"abcd", "xa"}, m + "bcd"},
        {"a value found in a marker stays", "tok", {"tok", "redacted", "api_key"}, m},
        {"an empty value is ignored", "a-b", {"", "-"}, "a" + m + "b"},
        {"bytes, not characters", "\xc3\xa9t\xc3\xa9", {"\xa9t"}, "\xc3" + m + "\xc3\xa9"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(redact::redact_values(row.text, row.values, redact::api_key_marker), row.expected);
    }
    // The caller chooses the marker, spelled out here to pin its text.
    EXPECT_EQ(redact::redact_values("v=s3cr3t", std::vector<std::string>{"s3cr3t"}, redact::mcp_env_marker),
              "v=[redacted:mcp_env]");
}

} // namespace
