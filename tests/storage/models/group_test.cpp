// Group input cleaning and decoding, and the Group JSON form.
#include <gtest/gtest.h>

#include "storage/models/group.h"
#include "json/json.h"

namespace {

using storage::models::GroupInput;

// The name is judged before the colour. The row with a blank name and the colour "nope" breaks
// both rules, yet reports only the name.
TEST(GroupInputTest, NormalizeTrimsTheNameThenChecksTheColour) {
    struct Case {
        GroupInput input;
        // An absent clean value marks a row that must be refused, and only then is message read;
        // accepted rows leave it null.
        std::optional<GroupInput> clean;
        const char* message;
    };
    const Case cases[] = {
        {{" Prod ", " #abcdef "}, GroupInput{"Prod", "#ABCDEF"}, nullptr},
        {{"Prod", "  "}, GroupInput{"Prod", std::nullopt}, nullptr},
        {{" \u3000", "nope"}, std::nullopt, "Group name is required."},
        {{"Prod", "#abcde"}, std::nullopt, "Color must be a six-digit hexadecimal value."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.name);
        // The rows are const, so normalize cannot alter its input and has to return the cleaned
        // copy.
        auto clean = c.input.normalize();
        if (c.clean) {
            EXPECT_EQ(clean.value(), *c.clean);
            continue;
        }
        ASSERT_FALSE(clean.has_value());
        EXPECT_EQ(clean.error(), AppError::validation(c.message));
    }
}

TEST(GroupJsonTest, DecodesTheInputAndWritesEveryKeyInOrder) {
    // The unknown key "id" is skipped and the missing colour becomes absent. The name has no such
    // fallback, so leaving it out is an error.
    EXPECT_EQ(json::decode<GroupInput>(json::parse(R"({"name":"Prod","id":"x"})").value()).value(),
              (GroupInput{"Prod", std::nullopt}));
    EXPECT_EQ(json::decode<GroupInput>(json::parse(R"({"color":"#FFFFFF"})").value()).error().message,
              "missing field `name`");

    // The numbers 2, 10 and 11 all differ, so two swapped fields would show in the text. The
    // absent colour is written as null, and its key is not left out.
    const storage::models::Group group{"group_1", "Prod", std::nullopt, 2, 10, 11};
    EXPECT_EQ(json::write(json::encode(group)),
              R"({"id":"group_1","name":"Prod","color":null,"sortOrder":2,"createdAt":10,"updatedAt":11})");
}

} // namespace
