// ai_timeline_record and ai_timeline_list through harbrek-driver: the commands reach the
// application's database through the assistant's state, and the bridge refuses a negative limit.
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "json/json.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

TEST(AiTimelineDriverTest, ARecordedEventIsListedAndANegativeLimitIsRefused) {
    test_support::TempDir dir;
    ChildProcess driver(test_support::ChildOptions{
        {HARBREK_DRIVER_BINARY}, {{"XDG_DATA_HOME", dir.path().string()}}, {"HARBREK_LOG", "NO_COLOR"}});
    ASSERT_TRUE(driver.wait_stderr_containing("local database initialized", 20s));

    // The session id is sent with spaces around it and listed below as plain "s1", so the program
    // has to trim it on recording. The command carries a token assignment for the redaction to
    // find.
    driver.write_line(R"({"id":1,"cmd":"ai_timeline_record","args":{"input":{"sessionId":" s1 ","eventType":"note",)"
                      R"("title":"Restarted","command":"export TOKEN=abcdefgh12345"}}})");
    const std::string recorded_line = driver.next_stdout_line(10s).value_or("<no answer>");
    auto recorded = json::parse(recorded_line);
    ASSERT_TRUE(recorded.has_value()) << recorded_line;
    const auto& event = (*recorded)["ok"];
    ASSERT_TRUE(event.is_object()) << recorded_line;
    // The whole assignment, name and value, gives way to the marker, while the word before it
    // stays.
    EXPECT_EQ(event["command"], "export [redacted:secret_assignment]") << recorded_line;
    EXPECT_EQ(event["redacted"], true) << recorded_line;

    // The listing answers the recorded event byte for byte.
    const std::string prefix = R"({"id":1,"ok":)";
    ASSERT_TRUE(recorded_line.starts_with(prefix)) << recorded_line;
    // Cuts the event out of the answer: the prefix goes, and so does the last character, the brace
    // closing the answer object. The ASSERT on the prefix keeps the length from wrapping below
    // zero.
    const std::string event_text = recorded_line.substr(prefix.size(), recorded_line.size() - prefix.size() - 1);
    driver.write_line(R"({"id":2,"cmd":"ai_timeline_list","args":{"sessionId":"s1"}})");
    // The brackets hold this one event and nothing else, so a second row or a changed field would
    // fail the comparison.
    EXPECT_EQ(driver.next_stdout_line(10s).value_or("<no answer>"), R"({"id":2,"ok":[)" + event_text + "]}");

    driver.write_line(R"({"id":3,"cmd":"ai_timeline_list","args":{"sessionId":"s1","limit":-1}})");
    const std::string refused = driver.next_stdout_line(10s).value_or("<no answer>");
    // Only the start of the message is compared: the error must name the argument and the command,
    // and the rest of its wording is left free.
    EXPECT_TRUE(refused.starts_with(R"({"id":3,"err":"invalid args `limit` for command `ai_timeline_list`)"))
        << refused;
    driver.write_line(R"({"cmd":"__exit"})");
    EXPECT_EQ(driver.wait_exit(10s).value_or(-1), 0);
}

} // namespace
