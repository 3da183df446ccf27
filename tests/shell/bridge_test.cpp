// The bridge without a web view: page messages through the real command table to reply
// envelopes, plugin and listen routing, refusals of unreadable messages, and event batches.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/run.h"
#include "shell/bridge.h"

namespace {

// Handles one message with the program's own invoke over the product table; plugin calls are
// recorded and answered with null.
class BridgeTest : public testing::Test {
protected:
    // Runs one message to its end and returns the envelope. The targets and the envelope are
    // locals that the callbacks use by reference, so the answer has to come before handle_message
    // returns; a later one counts as not answered. Without an answer the result is an empty
    // string, which lets the test carry on to its own comparison.
    std::string answer_to(const std::string& message_json) {
        shell::BridgeTargets targets{
            .invoke =
                [this](std::string name, std::string args_json, shell::Reply reply) {
                    app::invoke(m_app, app::command_table(), std::move(name), std::move(args_json), std::move(reply));
                },
            .plugin =
                [this](std::string plugin, std::string command, std::string args_json, shell::Reply reply) {
                    // Plugin, command and arguments are joined with blanks into one string, so a
                    // test can compare the whole list of calls at once.
                    m_plugin_calls.push_back(plugin + " " + command + " " + args_json);
                    reply(true, "null");
                },
            .flow =
                [this](std::string_view operation, std::string_view stream, std::size_t bytes) {
                    // The byte count is recorded for every operation, also for those whose message
                    // carries none.
                    m_flow_calls.push_back(std::string(operation) + " " + std::string(stream) + " " +
                                           std::to_string(bytes));
                },
            .flow_window =
                [this](std::string_view stream, std::size_t bytes) {
                    // Goes into the same list as the other flow calls, which is what lets a test
                    // see whether the window or the acknowledgement came first.
                    m_flow_calls.push_back("window " + std::string(stream) + " " + std::to_string(bytes));
                },
        };
        std::optional<std::string> envelope;
        shell::handle_message(message_json, targets, [&envelope](std::string text) {
            EXPECT_FALSE(envelope) << "answered twice";
            envelope = std::move(text);
        });
        EXPECT_TRUE(envelope) << "not answered";
        return envelope.value_or("");
    }

    // GoogleTest builds a new fixture for each test, so the state and both lists start fresh and
    // the counts below cover one test only.
    commands::AppHandle m_app;
    std::vector<std::string> m_plugin_calls;
    std::vector<std::string> m_flow_calls;
};

// The page's terminals pace their output inside the bridge, never through the command table.
TEST_F(BridgeTest, FlowMessagesReachTheFlowTargetOrAreRefused) {
    EXPECT_EQ(answer_to(R"({"kind":"flow","op":"claim","stream":"s1"})"), R"({"ok":null})");
    EXPECT_EQ(answer_to(R"({"kind":"flow","op":"ack","stream":"s1","bytes":4096})"), R"({"ok":null})");
    EXPECT_EQ(answer_to(R"({"kind":"flow","op":"release","stream":"s1"})"), R"({"ok":null})");
    // Claim and release carry no bytes and arrive with 0.
    EXPECT_EQ(m_flow_calls, (std::vector<std::string>{"claim s1 0", "ack s1 4096", "release s1 0"}));

    const std::string needs_op =
        R"({"err":"invalid bridge message: flow needs \"op\" (claim, release or ack) and \"stream\""})";
    const std::string needs_bytes = R"({"err":"invalid bridge message: flow ack needs \"bytes\", a count"})";
    // The operation and stream are checked before the count: the second row lacks both its stream
    // and its bytes, and the answer names the stream. An empty stream name is refused like an
    // absent one, and a count must be a number that is not negative, so "10" in quotes does not
    // pass.
    for (const auto& [message, envelope] : std::vector<std::pair<std::string, std::string>>{
             {R"({"kind":"flow","op":"pause","stream":"s1"})", needs_op},
             {R"({"kind":"flow","op":"ack"})", needs_op},
             {R"({"kind":"flow","op":"claim","stream":""})", needs_op},
             {R"({"kind":"flow","op":"ack","stream":"s1"})", needs_bytes},
             {R"({"kind":"flow","op":"ack","stream":"s1","bytes":-1})", needs_bytes},
             {R"({"kind":"flow","op":"ack","stream":"s1","bytes":"10"})", needs_bytes},
         }) {
        SCOPED_TRACE(message);
        EXPECT_EQ(answer_to(message), envelope);
    }
    // Still the three calls from the top of the test, so none of the six refused messages reached
    // the target.
    EXPECT_EQ(m_flow_calls.size(), 3u);
}

TEST_F(BridgeTest, AnAcknowledgementMayCarryTheWindowWantedWhichGoesFirst) {
    // In the message "bytes" stands before "window", yet the window is passed on first: the order
    // is the bridge's own and not that of the JSON.
    EXPECT_EQ(answer_to(R"({"kind":"flow","op":"ack","stream":"s1","bytes":4096,"window":1048576})"), R"({"ok":null})");
    EXPECT_EQ(m_flow_calls, (std::vector<std::string>{"window s1 1048576", "ack s1 4096"}));

    const std::string bad_window = R"({"err":"invalid bridge message: flow ack's \"window\" is a count"})";
    // The window may be left out, but null does not count as left out. The bytes are valid in all
    // three rows, so each refusal is due to the window alone.
    for (const std::string message : {R"({"kind":"flow","op":"ack","stream":"s1","bytes":1,"window":-1})",
                                      R"({"kind":"flow","op":"ack","stream":"s1","bytes":1,"window":"9"})",
                                      R"({"kind":"flow","op":"ack","stream":"s1","bytes":1,"window":null})"}) {
        SCOPED_TRACE(message);
        EXPECT_EQ(answer_to(message), bad_window);
    }
    // The two calls are from the first message. A bad window also stops the valid acknowledgement
    // of 1 byte beside it, so a message is applied whole or not at all.
    EXPECT_EQ(m_flow_calls.size(), 2u) << "a refused message changes nothing";
}

TEST_F(BridgeTest, InvokeAnswersWithTheCommandsEnvelopeOrThePlainTextRejection) {
    struct Case {
        const char* message;
        const char* envelope;
    };
    // Left-out arguments work like an empty object, and ones the command does not use are ignored.
    // Names match exactly, so a capital letter or a trailing blank is enough to miss, and the
    // error repeats the name unchanged: that is why two blanks stand before "not found" in the
    // last two rows. The build_info row holds the version and must change with it.
    const Case cases[] = {
        {R"({"kind":"invoke","cmd":"health_check","args":{}})", R"({"ok":"Desktop bridge is ready."})"},
        {R"({"kind":"invoke","cmd":"health_check"})", R"({"ok":"Desktop bridge is ready."})"},
        {R"({"kind":"invoke","cmd":"build_info","args":{"ignored":[1,2]}})",
         R"({"ok":{"version":"1.2.0","desktopShell":true}})"},
        {R"({"kind":"invoke","cmd":"Health_check","args":{}})", R"({"err":"Command Health_check not found"})"},
        {R"({"kind":"invoke","cmd":"hosts_list ","args":{}})", R"({"err":"Command hosts_list  not found"})"},
        {R"({"kind":"invoke","cmd":"","args":{}})", R"({"err":"Command  not found"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(answer_to(c.message), c.envelope);
    }
    // A command that is not found is rejected on the spot and never tried as a plugin call.
    EXPECT_TRUE(m_plugin_calls.empty());
}

TEST_F(BridgeTest, ArgumentsThatAreNotJsonAreRejectedWithoutRunningTheCommand) {
    struct Case {
        const char* name;
        const char* args_json;
    };
    // An object that repeats a key is refused as well as text that breaks off or is empty. For
    // nope the complaint is about the arguments too, not about the name.
    const Case cases[] = {{"health_check", "{"}, {"health_check", ""}, {"nope", "{\"a\":1,\"a\":2}"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args_json);
        std::optional<std::pair<bool, std::string>> answer;
        // Calls invoke directly, because broken arguments inside a bridge message would make the
        // message itself unreadable and never get this far.
        app::invoke(m_app, app::command_table(), c.name, c.args_json,
                    [&answer](bool ok, std::string value_json) { answer.emplace(ok, std::move(value_json)); });
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->first);
        // The rejection is a JSON string, hence the quote at its start. Only the beginning is
        // compared, as the rest is the reader's reason.
        EXPECT_TRUE(answer->second.starts_with("\"invalid args for command `" + std::string(c.name) + "`: "))
            << answer->second;
    }
}

TEST_F(BridgeTest, PluginAndListenMessagesReachThePluginCommands) {
    EXPECT_EQ(answer_to(R"({"kind":"listen","event":"ssh:data"})"), R"({"ok":null})");
    EXPECT_EQ(answer_to(R"({"kind":"unlisten","event":"ssh:data"})"), R"({"ok":null})");
    EXPECT_EQ(answer_to(R"({"kind":"plugin","plugin":"dialog","cmd":"open","args":{"directory":true}})"),
              R"({"ok":null})");
    EXPECT_EQ(answer_to(R"({"kind":"plugin","plugin":"updater","cmd":"check"})"), R"({"ok":null})");
    // Listen and unlisten turn into calls of the plugin named event, with the event name wrapped
    // in an object. The updater message had no arguments and its handler still gets {}, so a
    // handler can count on an object here.
    EXPECT_EQ(m_plugin_calls, (std::vector<std::string>{
                                  R"(event listen {"event":"ssh:data"})",
                                  R"(event unlisten {"event":"ssh:data"})",
                                  R"(dialog open {"directory":true})",
                                  R"(updater check {})",
                              }));
}

TEST_F(BridgeTest, UnreadableMessagesAreRefusedWithoutDispatch) {
    struct Case {
        const char* message;
        const char* envelope;
    };
    // A value of the wrong type is treated like a missing one: "cmd":7 gets the same answer as no
    // cmd at all. An array is refused like an object without a kind.
    const Case cases[] = {
        {R"({"cmd":"health_check"})", R"({"err":"invalid bridge message: a message is an object with a \"kind\""})"},
        {R"(["invoke","health_check"])", R"({"err":"invalid bridge message: a message is an object with a \"kind\""})"},
        {R"({"kind":"invoke","args":{}})", R"({"err":"invalid bridge message: invoke needs \"cmd\", a command name"})"},
        {R"({"kind":"invoke","cmd":7})", R"({"err":"invalid bridge message: invoke needs \"cmd\", a command name"})"},
        {R"({"kind":"plugin","cmd":"open"})",
         R"({"err":"invalid bridge message: plugin needs \"plugin\" and \"cmd\""})"},
        {R"({"kind":"listen"})", R"({"err":"invalid bridge message: listen needs \"event\", an event name"})"},
        {R"({"kind":"teleport"})", R"({"err":"invalid bridge message: unknown kind \"teleport\""})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(answer_to(c.message), c.envelope);
    }
    // Text that is not JSON at all carries the reader's reason.
    EXPECT_TRUE(answer_to("").starts_with(R"({"err":"invalid bridge message: )"));
    // Includes the plugin message above that named a command but no plugin.
    EXPECT_TRUE(m_plugin_calls.empty());
}

TEST(EventDelivery, OneBatchInEmissionOrderWithOnlySubscribedEvents) {
    shell::OutputFlow queue;
    // push returns true only for the event that opens a batch, so the three that follow return
    // false. Stream a is not claimed, so nothing is held back.
    EXPECT_TRUE(queue.push({"ssh:data", R"({"sessionId":"a","n":1})", "a", 5}));
    EXPECT_FALSE(queue.push({"ai:done", R"({"runId":"r"})"}));
    EXPECT_FALSE(queue.push({"ssh:status", R"({"sessionId":"a","status":"connected"})", "a", 0}));
    EXPECT_FALSE(queue.push({"ssh:data", R"({"sessionId":"a","n":2})", "a", 5}));

    const std::vector<shell::FlowEvent> batch = queue.take();
    ASSERT_EQ(batch.size(), 4u);
    EXPECT_TRUE(queue.take().empty());
    // The next event opens the next batch.
    EXPECT_TRUE(queue.push({"ssh:data", "{}", "a", 2}));

    // The batch is filtered by subscription while its order stays: ai:done drops out, and the
    // subscribed deploy:run:update adds nothing because no such event was queued. Payloads go in
    // as the JSON they already are, without another layer of quotes.
    EXPECT_EQ(shell::delivery_batch(batch, {"ssh:data", "ssh:status", "deploy:run:update"}),
              "["
              R"(["ssh:data",{"sessionId":"a","n":1}],)"
              R"(["ssh:status",{"sessionId":"a","status":"connected"}],)"
              R"(["ssh:data",{"sessionId":"a","n":2}]])");
    // With no subscribed event left the result is an empty string, not an empty array.
    EXPECT_EQ(shell::delivery_batch(batch, {"local:data"}), "");
    // Event names, unlike payloads, are escaped, so quotes and line breaks in a name cannot break
    // the array.
    EXPECT_EQ(shell::delivery_batch({{"say \"hi\"\n", "null"}}, {"say \"hi\"\n"}), R"([["say \"hi\"\n",null]])");
}

} // namespace
