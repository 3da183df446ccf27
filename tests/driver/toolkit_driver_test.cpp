// The bundled sample toolkit through harbrek-driver on a real data directory: found beside the
// build's resource root, its snippets imported into the snippet list and removed again on unload.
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

TEST(ToolkitDriverTest, TheShippedSampleLoadsListsItsSnippetsAndUnloads) {
    test_support::TempDir dir;
    ChildProcess driver(test_support::ChildOptions{
        {HARBREK_DRIVER_BINARY}, {{"XDG_DATA_HOME", dir.path().string()}}, {"HARBREK_LOG", "NO_COLOR"}});
    // Nothing is sent until the driver reports its database ready on stderr; without that line
    // within 20 seconds the test stops here.
    ASSERT_TRUE(driver.wait_stderr_containing("local database initialized", 20s));

    const auto loaded = call_driver(driver, 1, "toolkit_load_sample", json::Value::object());
    ASSERT_TRUE(loaded.contains("ok")) << json::write(loaded);
    const auto& toolkit = loaded["ok"];
    EXPECT_EQ(toolkit["manifestId"], "sample-linux");
    // Only the end of the path is compared, because the part before it depends on where the build
    // lives. The ".." is expected to remain in the reported path.
    EXPECT_TRUE(toolkit["sourcePath"].get<std::string>().ends_with("/../toolkits/sample-linux"));
    EXPECT_TRUE(toolkit["permissions"]["snippets"].get<bool>());
    EXPECT_TRUE(toolkit["permissions"]["prompts"].get<bool>());
    const auto& snippet_ids = toolkit["snippetIds"];
    // An empty list would let the size check and the loop below pass with nothing compared.
    ASSERT_FALSE(snippet_ids.empty());

    const auto listed = call_driver(driver, 2, "snippets_list", json::Value::object());
    // Equal sizes keep the loop's indexing in range and also show that the fresh data directory
    // holds no snippets but the toolkit's.
    ASSERT_EQ(listed["ok"].size(), snippet_ids.size()) << json::write(listed);
    for (std::size_t i = 0; i < snippet_ids.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listed["ok"][i]["id"], snippet_ids[i]);
        const auto& tags = listed["ok"][i]["tags"];
        EXPECT_NE(std::find(tags.begin(), tags.end(), "toolkit:sample-linux"), tags.end()) << json::write(tags);
    }
    const auto prompts = call_driver(driver, 3, "toolkit_prompts_list", json::Value::object());
    EXPECT_EQ(prompts["ok"].size(), toolkit["contributes"]["prompts"].size()) << json::write(prompts);
    EXPECT_FALSE(prompts["ok"].empty());

    // Unloading takes the id from the load answer, which is a different field from manifestId.
    const auto unloaded = call_driver(driver, 4, "toolkit_unload", json::Value{{"id", toolkit["id"]}});
    // Comparing whole texts also pins the echoed request number and the exact null or empty
    // result.
    EXPECT_EQ(json::write(unloaded), R"({"id":4,"ok":null})");
    EXPECT_EQ(json::write(call_driver(driver, 5, "snippets_list", json::Value::object())), R"({"id":5,"ok":[]})");
    EXPECT_EQ(json::write(call_driver(driver, 6, "toolkits_list", json::Value::object())), R"({"id":6,"ok":[]})");

    driver.write_line(R"({"cmd":"__exit"})");
    // A driver still running after 10 seconds counts as -1, so a timeout cannot pass for exit code
    // 0.
    EXPECT_EQ(driver.wait_exit(10s).value_or(-1), 0);
}

} // namespace
