// Masking of secret-looking assignments, the exclude list of every transfer and the patterns rsync
// would read as rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/deploy/trust.h"

namespace {

namespace trust = services::deploy::trust;

// Pins the text rules that guard a deploy: masking secret-looking values in a diff, building the
// exclude list and refusing patterns rsync would read as rules. The tests pass literal inputs to
// free functions and compare whole results, so they share no state and need no order. The rule
// check is tried on single patterns first and then on lists.
TEST(RedactDiff, MasksValuesOfSecretLookingAssignments) {
    struct Case {
        std::string text;
        std::string redacted;
    };
    // Masking ends at a quote, comma, semicolon or whitespace, and a value that opens with a quote
    // is left alone. The telling word may sit in the value: XY=mytokenvalue is masked, but
    // X=mytokenvalue is not, since only its one-letter key differs.
    const std::vector<Case> cases{
        {"TOKEN=xyz", "TOKEN=[REDACTED]"},
        {"TOKEN = xyz", "TOKEN = [REDACTED]"},
        {"api_key: abc123 rest", "api_key: [REDACTED] rest"},
        {"+db_password=hunter2", "+db_password=[REDACTED]"},
        {"TOKEN=\"quoted\"", "TOKEN=\"quoted\""},
        {"TOKEN=ab\"c", "TOKEN=[REDACTED]\"c"},
        {"a, TOKEN=x1,y", "a, TOKEN=[REDACTED],y"},
        {"the token is here", "the token is here"},
        {"XY=mytokenvalue", "XY=[REDACTED]"},
        {"X=mytokenvalue", "X=mytokenvalue"},
        {"URL=https://h/?auth=my_secret_part;next", "URL=[REDACTED];next"},
        {"name=plain value", "name=plain value"},
        {"-SECRET=a\n+SECRET=b\n", "-SECRET=[REDACTED]\n+SECRET=[REDACTED]\n"},
        {"+HOST=example.org\n+SECRET_KEY=s3cr3t,next", "+HOST=example.org\n+SECRET_KEY=[REDACTED],next"},
        {"url=https://x/?apikey_here;rest", "url=[REDACTED];rest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trust::redact_diff(c.text), c.redacted);
    }
}

TEST(MergedExcludes, DefaultsFirstThenTrimmedNewPatterns) {
    const std::vector<std::string> defaults{".git/", ".git/**", ".env",   ".env.*",     "*.pem",
                                            "*.key", "*.p12",   "id_rsa", "id_ed25519", "secrets/**"};
    EXPECT_EQ(trust::default_excludes(), defaults);
    EXPECT_EQ(trust::merged_excludes({}), defaults);

    auto expected = defaults;
    expected.emplace_back("dist");
    expected.emplace_back("Dist");
    // The first entry is trimmed to dist, which makes the later dist a duplicate. Blank entries
    // vanish, .env is already a default, and Dist stays because case counts.
    EXPECT_EQ(trust::merged_excludes({" dist ", "", "  ", ".env", "dist", "Dist"}), expected);
}

TEST(RsyncRules, OnlyRulePrefixesOnceStrippedAreRefused) {
    // To rsync a lone ! clears the rule list, and + or - before a blank and a pattern adds a rule,
    // so "+ .env" could let an excluded file through. Stripping comes first: "+ " shrinks to a
    // bare + and is accepted.
    const struct {
        std::string pattern;
        bool rule;
    } cases[] = {
        {"!", true},          {" ! ", true},       {"\t!\n", true},    {"+ .env", true},     {"- index.html", true},
        {"  - x", true},      {"+  y", true},      {"\u3000- x", true}, {"!x", false},        {"!!", false},
        {"+_x", false},       {"-x", false},       {"+", false},        {"+ ", false},        {"- ", false},
        {"", false},          {"  ", false},       {"x - y", false},    {"\\!", false},      {"\u00a0!x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("pattern \"" + c.pattern + "\"");
        EXPECT_EQ(trust::is_rsync_rule(c.pattern), c.rule);
    }
    // One rule among ordinary patterns is enough to refuse the whole list.
    EXPECT_EQ(trust::check_no_rsync_rules({"dist", "+ .env"}).error(),
              AppError::validation("Exclude patterns contain shell metacharacters that cannot be transferred safely."));
    EXPECT_TRUE(trust::check_no_rsync_rules({"!x", "+_x", "", "  ", "dist"}));
}

} // namespace
