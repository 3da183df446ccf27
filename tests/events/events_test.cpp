// Event payload texts against the JSON layer's writer, the output encoder against the key code's
// Base64, the emitter's delivery and the flow gate.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "events/events.h"
#include "json/json.h"
#include "services/keys/ssh_wire.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The reference encoding: it comes from the key code, so the payload writer's own encoder is
// compared with a separate one.
std::string key_base64(std::string_view bytes) {
    return services::keys::base64_encode(services::keys::as_bytes(bytes), services::keys::Padding::Yes);
}

// Texts that need escaping, or are not UTF-8 at all, in every place a payload carries text.
const std::vector<std::string> awkward_texts = {
    "",
    "plain",
    "quote \" backslash \\ slash /",
    "line\nfeed\r\ttab\b\f",
    "nul \0 and \x01 \x1f \x7f"s,
    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
    "not UTF-8: \xff\xfe end",
    "cut short: \xe2\x82",
};

// Each text fills every free text field of a payload at once, and the result is compared with the
// JSON writer's whole output. Escaping, the handling of bytes that are not UTF-8, and key order
// must therefore all agree. A new text field belongs here as well as in its payload type.
TEST(EventPayloads, TextIsWhatTheJsonWriterGivesForTheSameRecord) {
    for (const std::string& text : awkward_texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(events::write_payload(events::SshErrorPayload{.session_id = text, .message = text}),
                  json::write(json::Record{{"sessionId", text}, {"message", text}}));
        EXPECT_EQ(events::write_payload(events::SshStatusPayload{.session_id = text, .status = text, .reason = text}),
                  json::write(json::Record{{"sessionId", text}, {"status", text}, {"reason", text}}));
        EXPECT_EQ(events::write_payload(events::LocalStatusPayload{.session_id = text, .status = text}),
                  json::write(json::Record{{"sessionId", text}, {"status", text}}));
        EXPECT_EQ(events::write_payload(
                      events::DeployRunOutputPayload{.run_id = text, .step_id = text, .stream = "stderr", .text = text}),
                  json::write(json::Record{{"runId", text}, {"stepId", text}, {"stream", "stderr"}, {"text", text}}));
        // Fields without a value must be written as null rather than left out, so the expected
        // record names all six keys.
        EXPECT_EQ(events::write_payload(events::AiAgentRunPayload{.run_id = text,
                                                                  .kind = "output",
                                                                  .status = std::nullopt,
                                                                  .stream = "stdout",
                                                                  .text = text,
                                                                  .exit_code = std::nullopt}),
                  json::write(json::Record{{"runId", text}, {"kind", "output"}, {"status", nullptr},
                                           {"stream", "stdout"}, {"text", text}, {"exitCode", nullptr}}));
    }
    // A status event writes every key too; the exit code may be negative in the type's range.
    EXPECT_EQ(events::write_payload(events::AiAgentRunPayload{.run_id = "r1",
                                                              .kind = "status",
                                                              .status = "failed",
                                                              .stream = std::nullopt,
                                                              .text = std::nullopt,
                                                              .exit_code = -2147483647 - 1}),
              R"({"runId":"r1","kind":"status","status":"failed","stream":null,"text":null,"exitCode":-2147483648})");
    // The step record is already JSON and goes in as it is.
    EXPECT_EQ(events::write_payload(events::DeployRunUpdatePayload{
                  .run_id = "run_1", .profile_id = "deploy_1", .outcome = "running", .step_json = R"({"id":"","stepIndex":-1})"}),
              R"({"runId":"run_1","profileId":"deploy_1","outcome":"running","step":{"id":"","stepIndex":-1}})");
    // The reason key stays, as null, when there is no reason.
    EXPECT_EQ(events::write_payload(events::SshStatusPayload{.session_id = "s1", .status = "connected", .reason = std::nullopt}),
              R"({"sessionId":"s1","status":"connected","reason":null})");
    EXPECT_EQ(events::write_payload(events::SshRemovedPayload{.session_id = "s1", .reason = "user"}),
              R"({"sessionId":"s1","reason":"user"})");
    EXPECT_EQ(events::write_payload(events::LocalRemovedPayload{.session_id = "t1"}), R"({"sessionId":"t1"})");
    EXPECT_EQ(events::write_payload(events::LocalErrorPayload{.session_id = "t1", .message = "gone"}),
              R"({"sessionId":"t1","message":"gone"})");
    // The port appears twice, inside the address text and as a number of its own; numbers and
    // booleans are written without quotes.
    EXPECT_EQ(events::write_payload(events::SshHostKeyPayload{.session_id = "s1",
                                                              .address = "example.org:2222",
                                                              .port = 2222,
                                                              .algorithm = "ssh-ed25519",
                                                              .key_type = "ED25519",
                                                              .fingerprint = "SHA256:abc",
                                                              .already_known = false,
                                                              .conflict = true}),
              R"({"sessionId":"s1","address":"example.org:2222","port":2222,"algorithm":"ssh-ed25519",)"
              R"("keyType":"ED25519","fingerprint":"SHA256:abc","alreadyKnown":false,"conflict":true})");
}

TEST(EventPayloads, OutputIsPaddedStandardBase64OfTheRawBytes) {
    std::string every_byte;
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would never
    // end.
    for (int value = 0; value < 256; ++value)
        every_byte.push_back(static_cast<char>(value));
    // A fixed seed gives the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 random(7);
    // The lengths 256, 257 and 258 leave remainders 1, 2 and 0 when divided by 3, so the Base64
    // ends in two, one and no padding characters.
    std::vector<std::string> outputs = {every_byte, every_byte + "\xff", every_byte + "\xff\xfe"};
    // Short lengths, starting from the empty output, go through the three remainders again and
    // again, which catches mistakes at the boundaries of an encoder that works in blocks.
    for (std::size_t length = 0; length <= 70; ++length) {
        std::string bytes(length, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        outputs.push_back(std::move(bytes));
    }
    for (const std::string& bytes : outputs) {
        SCOPED_TRACE(bytes.size());
        const json::Record expected{{"sessionId", "s1"}, {"data", key_base64(bytes)}};
        EXPECT_EQ(events::write_payload(events::SshDataPayload{.session_id = "s1", .data = bytes}), json::write(expected));
        // Local and SSH output must give the same text for the same session and bytes.
        EXPECT_EQ(events::write_payload(events::LocalDataPayload{.session_id = "s1", .data = bytes}), json::write(expected));
    }
}

// Overrides only the delivery, so whatever it answers about gates comes from the base class.
class RecordingSink final : public events::Sink {
public:
    void deliver(std::string_view name, std::string payload_json) override {
        // The name arrives as a view and is copied, so the record does not depend on the caller's
        // text staying alive.
        delivered.emplace_back(std::string(name), std::move(payload_json));
    }
    std::vector<std::pair<std::string, std::string>> delivered;
};

TEST(EventEmitter, DeliversEachEventUnderItsNameInOrderAndDropsWithoutASink) {
    // The test keeps its own pointer to the sink so that it can read what the emitter delivered.
    auto sink = std::make_shared<RecordingSink>();
    const events::Emitter emitter(sink);
    emitter.emit<events::SshData>({.session_id = "s1", .data = std::string_view("hi")});
    emitter.emit<events::LocalRemoved>({.session_id = "t1"});
    emitter.emit_text("test:free-form", R"({"any":[1,2]})");
    // The typed calls take their name from the event type and their text from the payload writer;
    // "hi" is two bytes, hence "aGk=" with one padding character. The free-form call passes its
    // name and JSON through unchanged.
    EXPECT_EQ(sink->delivered, (std::vector<std::pair<std::string, std::string>>{
                                   {"ssh:data", R"({"sessionId":"s1","data":"aGk="})"},
                                   {"local:removed", R"({"sessionId":"t1"})"},
                                   {"test:free-form", R"({"any":[1,2]})"},
                               }));
    EXPECT_EQ(emitter.gate("s1"), nullptr) << "a sink that never holds producers back has no gates";

    // An emitter made without a sink must accept both kinds of call and do nothing, so callers
    // need no check of their own.
    const events::Emitter silent;
    silent.emit<events::SshData>({.session_id = "s1", .data = std::string_view("hi")});
    silent.emit_text("test:free-form", "{}");
    EXPECT_EQ(silent.gate("s1"), nullptr);
}

bool readable(int fd, std::chrono::milliseconds wait = 0ms) {
    pollfd entry{fd, POLLIN, 0};
    // A poll result of 1 can also mean an error or hang-up, so the input flag is tested too. A
    // timeout gives 0 and a failed poll -1, and both count as not readable.
    return ::poll(&entry, 1, static_cast<int>(wait.count())) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(FlowGate, PauseClosesTheResumeDescriptorUntilResumedFromAnyThread) {
    events::FlowGate gate;
    EXPECT_FALSE(gate.paused());
    // Readable means the producer may go on, so it can wait on this descriptor with poll.
    EXPECT_TRUE(readable(gate.resume_fd())) << "open when made";

    gate.pause();
    // The second call of each pair asks for a state already reached, and the gate must stay in it.
    gate.pause();
    EXPECT_TRUE(gate.paused());
    EXPECT_FALSE(readable(gate.resume_fd()));

    gate.resume();
    gate.resume();
    EXPECT_FALSE(gate.paused());
    EXPECT_TRUE(readable(gate.resume_fd()));
    // Polling takes nothing from the descriptor, so an open gate stays readable however often it
    // is asked.
    EXPECT_TRUE(readable(gate.resume_fd())) << "reading the state does not consume it";

    // A producer waiting while paused wakes when another thread resumes.
    gate.pause();
    // The delay makes it likely that the main thread is already waiting when the gate opens. If
    // the resume comes first, the descriptor is simply readable at once and the test still holds.
    std::thread consumer([&] {
        std::this_thread::sleep_for(20ms);
        gate.resume();
    });
    // Ten seconds is only an upper bound. The check does not end the test on failure, so the join
    // below is always reached; destroying a thread that was not joined would end the process.
    EXPECT_TRUE(readable(gate.resume_fd(), 10s));
    consumer.join();
    EXPECT_FALSE(gate.paused());
}

TEST(FlowGate, AListenerHearsEachChangeOnceAndNothingAfterItIsRemoved) {
    events::FlowGate gate;
    std::vector<bool> heard;
    gate.set_listener([&](bool paused) { heard.push_back(paused); });
    gate.pause();
    gate.pause();
    gate.resume();
    gate.resume();
    // Four calls make only two changes, and the listener is given the new state each time: true
    // for paused, then false.
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));

    // Installed while paused: told at once.
    gate.pause();
    std::vector<bool> later;
    // Replaces the first listener and, since the gate is paused, is called with true straight
    // away.
    gate.set_listener([&](bool paused) { later.push_back(paused); });
    EXPECT_EQ(later, (std::vector<bool>{true}));
    // An empty function removes the listener, so the resume that follows is reported to nobody.
    gate.set_listener({});
    gate.resume();
    EXPECT_EQ(later, (std::vector<bool>{true}));
    // The third entry is the pause made before the replacement; the last resume is missing because
    // this listener was gone by then.
    EXPECT_EQ(heard, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(readable(gate.resume_fd())) << "the descriptor still follows the state";
}

} // namespace
