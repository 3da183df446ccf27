// ai_docs_search through harbrek-driver: the documentation pages shipped with the build are found.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "json/json.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

// Asks a newly started driver for the pages that match a query and checks the list, its order and
// the form of one hit, then sends a query of blanks. The parsed answer serves the checks on the
// list, the raw line those on the exact text.
TEST(AiDocsDriverTest, APlanCardQueryFindsTheShippedPages) {
    test_support::TempDir dir;
    ChildProcess driver(test_support::ChildOptions{
        {HARBREK_DRIVER_BINARY}, {{"XDG_DATA_HOME", dir.path().string()}}, {"HARBREK_LOG", "NO_COLOR"}});
    ASSERT_TRUE(driver.wait_stderr_containing("local database initialized", 20s));

    driver.write_line(R"({"id":7,"cmd":"ai_docs_search","args":{"query":"plan card"}})");
    const std::string line = driver.next_stdout_line(10s).value_or("<no answer>");
    auto answer = json::parse(line);
    ASSERT_TRUE(answer.has_value()) << line;
    ASSERT_EQ((*answer)["id"], 7) << line;
    const auto& hits = (*answer)["ok"];
    ASSERT_TRUE(hits.is_array()) << line;
    std::vector<std::string> paths;
    for (const auto& hit : hits)
        paths.push_back(hit["path"].get<std::string>());
    EXPECT_TRUE(std::ranges::is_sorted(paths)) << line; // all score 2: path order
    ASSERT_NE(std::ranges::find(paths, "plan-cards.md"), paths.end()) << line;
    // Searched in the raw line so that the order of the keys is checked too. The match stops at
    // the opening quote of the snippet, whose text may change with the page.
    EXPECT_NE(line.find(R"({"path":"plan-cards.md","title":"Plan cards and approval","snippet":")"), std::string::npos)
        << line;

    // A query of blanks with a limit of 0 is answered with an empty list, not with an error.
    driver.write_line(R"({"id":8,"cmd":"ai_docs_search","args":{"query":"  ","limit":0}})");
    EXPECT_EQ(driver.next_stdout_line(10s).value_or("<no answer>"), R"({"id":8,"ok":[]})");
    driver.write_line(R"({"cmd":"__exit"})");
    EXPECT_EQ(driver.wait_exit(10s).value_or(-1), 0);
}

} // namespace
