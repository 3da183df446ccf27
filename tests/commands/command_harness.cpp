// CommandHarness: app::dispatch with a promise per call.
#include "command_harness.h"

#include <chrono>
#include <future>

#include "app/command_table.h"
#include "storage/app_state.h"

namespace test_support {

// Written with the same json::write that rejected() uses, so a test can compare the two texts
// directly.
std::string error_record(std::string_view code, std::string_view message) {
    json::Record record;
    record["code"] = std::string(code);
    record["message"] = std::string(message);
    return json::write(record);
}

std::string bridge_text(std::string_view text) { return json::write(json::Record(std::string(text))); }

// The registered state uses m_db's own pool, so commands and the test see the same database.
CommandHarness::CommandHarness() {
    m_app.state.add(std::make_shared<storage::AppState>(storage::AppState{m_db.pool()}));
}

// args must be valid JSON. The callback refers to the local promise, so this function may not
// return before the answer is in, which future.get() ensures; a second answer would throw.
commands::Reply CommandHarness::call(std::string name, const std::string& args) {
    std::promise<commands::Reply> answer;
    auto future = answer.get_future();
    app::Invoke invoke{std::move(name), json::parse(args).value(),
                       [&answer](commands::Reply reply) { answer.set_value(std::move(reply)); }};
    EXPECT_TRUE(app::dispatch(m_app, std::move(invoke)));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
}

// A failed expectation does not stop the function, so after an unexpected rejection the caller
// receives the rejection value.
json::Record CommandHarness::ok(std::string name, const std::string& args) {
    auto reply = call(std::move(name), args);
    EXPECT_TRUE(reply.ok) << reply.text();
    // An answer written straight as text reads back as the tree it stands for, keys in order.
    return reply.written.empty() ? reply.value : json::Record::parse(reply.written);
}

std::string CommandHarness::rejected(std::string name, const std::string& args) {
    auto reply = call(std::move(name), args);
    EXPECT_FALSE(reply.ok) << json::write(reply.value);
    return json::write(reply.value);
}

} // namespace test_support
