// The shipped marketplace through harbrek-driver on a real data directory: every catalogue entry
// beside the build's resource root installs from its shipped folder as the toolkit it announces,
// and each install is recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver_calls.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "json/json.h"

namespace {

using namespace std::chrono_literals;
using driver_test_support::call_driver;
using test_support::ChildProcess;

// The temporary data directory makes this a first run with nothing installed, so the records
// counted at the end can only come from the loop below.
TEST(MarketplaceDriverTest, EveryShippedEntryInstallsAsTheToolkitItAnnounces) {
    test_support::TempDir dir;
    ChildProcess driver(test_support::ChildOptions{
        {HARBREK_DRIVER_BINARY}, {{"XDG_DATA_HOME", dir.path().string()}}, {"HARBREK_LOG", "NO_COLOR"}});
    ASSERT_TRUE(driver.wait_stderr_containing("local database initialized", 20s));

    const auto catalog = call_driver(driver, 1, "marketplace_catalog_list", json::Value::object());
    ASSERT_TRUE(catalog.contains("ok")) << json::write(catalog);
    const auto& entries = catalog["ok"];
    // Without this check an empty catalogue would skip the loop, and the final count would still
    // match as 0 against 0.
    ASSERT_FALSE(entries.empty());
    // Request 1 listed the catalogue; each later request takes the next number, so an answer can
    // be matched to its call.
    int id = 2;
    for (const auto& entry : entries) {
        SCOPED_TRACE(json::write(entry));
        const auto installed = call_driver(driver, id++, "marketplace_install", {{"catalogId", entry["id"]}});
        ASSERT_TRUE(installed.contains("ok")) << json::write(installed);
        const auto& toolkit = installed["ok"];
        EXPECT_EQ(toolkit["name"], entry["name"]);
        EXPECT_EQ(toolkit["version"], entry["version"]);
        // Cuts the first 8 characters without looking at them: "bundled:net-tools" gives
        // "net-tools". A source shorter than the prefix would make substr throw.
        const std::string folder = entry["source"].get<std::string>().substr(std::string_view("bundled:").size());
        // The recorded path is compared as text and must still hold the unresolved "/../" step.
        EXPECT_TRUE(toolkit["sourcePath"].get<std::string>().ends_with("/../toolkits/" + folder));
        EXPECT_FALSE(toolkit["snippetIds"].empty());
    }

    const auto snippets = call_driver(driver, id++, "snippets_list", json::Value::object());
    // True when at least one snippet carries exactly this tag; a partial match does not count.
    const auto tagged = [&](const std::string& tag) {
        return std::any_of(snippets["ok"].begin(), snippets["ok"].end(), [&](const json::Value& snippet) {
            const auto& tags = snippet["tags"];
            return std::find(tags.begin(), tags.end(), tag) != tags.end();
        });
    };
    EXPECT_TRUE(tagged("toolkit:net-tools")) << json::write(snippets);

    const auto records = call_driver(driver, id++, "marketplace_installs_list", json::Value::object());
    ASSERT_EQ(records["ok"].size(), entries.size()) << json::write(records);
    for (const auto& record : records["ok"]) {
        EXPECT_TRUE(record["id"].get<std::string>().starts_with("mkt-"));
        EXPECT_FALSE(record["installedToolkitId"].is_null());
    }

    driver.write_line(R"({"cmd":"__exit"})");
    // A wait that yields no exit code becomes -1, so it fails the comparison like a wrong code
    // does.
    EXPECT_EQ(driver.wait_exit(10s).value_or(-1), 0);
}

} // namespace
