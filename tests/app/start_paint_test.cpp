// The window's start colour for each theme is the page's own background: read from the page's
// style sheet, so that a change there cannot leave a flash of another colour behind.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <re2/re2.h>

#include "app/start_paint.h"

namespace {

// The --background of the style sheet's block for the theme.
std::string sheet_background(const std::string& sheet, const std::string& theme) {
    const RE2 block("\\[data-theme=\"" + RE2::QuoteMeta(theme) + "\"\\][^{]*\\{([^}]*)\\}");
    std::string body;
    if (!RE2::PartialMatch(sheet, block, &body))
        return "";
    std::string colour;
    RE2::PartialMatch(body, R"(--background:\s*(#[0-9a-fA-F]{6});)", &colour);
    return colour;
}

TEST(StartPaintTest, EveryThemeStartsInThePagesBackgroundAndSystemFollowsTheDesktop) {
    std::ifstream file(std::string(HARBREK_SOURCE_DIR) + "/ui/src/styles/index.css");
    std::stringstream sheet;
    sheet << file.rdbuf();
    for (const std::string theme : {"dark", "light", "solarized-dark", "one-dark"}) {
        SCOPED_TRACE(theme);
        const std::string expected = sheet_background(sheet.str(), theme);
        ASSERT_FALSE(expected.empty()) << "no --background for the theme in the style sheet";
        EXPECT_EQ(app::start_background(theme, false), expected);
        EXPECT_EQ(app::start_background(theme, true), expected);
    }
    EXPECT_EQ(app::start_background("system", true), app::start_background("dark", false));
    EXPECT_EQ(app::start_background("system", false), app::start_background("light", true));
    EXPECT_EQ(app::start_background("no such theme", true), app::start_background("dark", true));
}

} // namespace
