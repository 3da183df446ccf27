// The chat request as the command bridge reads it.
#include <gtest/gtest.h>

#include <string>

#include "services/ai/model/model.h"
#include "services/ai/model/model_json.h"
#include "json/json.h"

namespace {

namespace model = services::ai::model;

// Text that does not parse is recorded as a failure and replaced by a default Value, so decoding
// still has something to work on and the caller still gets a result.
json::Decoded<model::ChatRequest> model_read_request(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return json::decode<model::ChatRequest>(value.value_or(json::Value()));
}

// A request array of `count` values: the 19 required positions hold their simplest values.
std::string model_request_array(std::size_t count) {
    // Positions 0 and 1 are the mode and the message, so the loop starts at 2. Index 18 is the
    // stream flag, the one later position that cannot be null: a count of 19 ends in `true`, while
    // a count of 18 stops just before it. A count below 2 would still give two values.
    std::string text = R"(["ask","q")";
    for (std::size_t i = 2; i < count; ++i)
        text += i == 18 ? ",true" : ",null";
    return text + "]";
}

// One request that must be refused, with the exact message expected; `name` only labels a failure.
struct ModelRequestRefusal {
    std::string name;
    std::string text;
    std::string message;
};

TEST(AiChatRequestTest, RefusesWithTheReadersMessages) {
    // Most rows break one thing in an otherwise valid request, so the message can come from one
    // cause only. Where two fields are absent, the row fixes which is named: with neither mode nor
    // message it is `mode`. The port rows stand for three different refusals: 70000 is above the
    // u16 limit of 65535, -1 is below zero, and 22.5 is the wrong type rather than a bad value.
    // Both host arrays put `[]` at index 6, the tags, so that only their length, 9 or 7 instead of
    // 8, is at fault.
    const std::vector<ModelRequestRefusal> cases = {
        {"stream missing", R"({"mode":"ask","userMessage":"q"})", "missing field `stream`"},
        {"stream missing among every other key",
         R"({"mode":"ask","userMessage":"q","host":{},"session":null,"selection":null,"recentOutput":"o",
            "provider":"echo","model":"m","generateKind":"sql","analyzeKind":"x","conversationId":"c",
            "planFollowUp":true,"executedCommand":"ls","compareKind":"env","compareTargets":[],
            "expandGroupId":"g","expandTag":"t","includeHostNotes":false,"clientRunId":"r",
            "workspaceId":"w","deployProfileId":"d"})",
         "missing field `stream`"},
        {"stream null", R"({"mode":"ask","userMessage":"q","stream":null})", "invalid type: null, expected a boolean"},
        {"mode null", R"({"mode":null,"userMessage":"q","stream":true})", "invalid type: null, expected a string"},
        {"neither mode nor message", R"({"stream":true})", "missing field `mode`"},
        {"message missing", R"({"mode":"ask","stream":true})", "missing field `userMessage`"},
        {"port too large", R"({"mode":"ask","userMessage":"q","stream":true,"host":{"port":70000}})",
         "invalid value: integer `70000`, expected u16"},
        {"port negative", R"({"mode":"ask","userMessage":"q","stream":true,"host":{"port":-1}})",
         "invalid value: integer `-1`, expected u16"},
        {"port fractional", R"({"mode":"ask","userMessage":"q","stream":true,"host":{"port":22.5}})",
         "invalid type: floating point `22.5`, expected u16"},
        {"null tag", R"({"mode":"ask","userMessage":"q","stream":true,"host":{"tags":[null]}})",
         "invalid type: null, expected a string"},
        {"null compare target", R"({"mode":"ask","userMessage":"q","stream":true,"compareTargets":[null]})",
         "invalid type: null, expected struct ContextHost"},
        {"compare targets not a list", R"({"mode":"ask","userMessage":"q","stream":true,"compareTargets":{}})",
         "invalid type: map, expected a sequence"},
        {"session without kind", R"({"mode":"ask","userMessage":"q","stream":true,"session":{"sessionId":"x"}})",
         "missing field `kind`"},
        {"selection without source", R"({"mode":"ask","userMessage":"q","stream":true,"selection":{"text":"t"}})",
         "missing field `source`"},
        {"plan follow-up as text", R"({"mode":"ask","userMessage":"q","stream":true,"planFollowUp":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {"not a record", R"("ask")", "invalid type: string \"ask\", expected struct ChatRequest"},
        {"array of 18", model_request_array(18), "invalid length 18, expected struct ChatRequest with 22 elements"},
        {"array of 23", model_request_array(23), "invalid length 23, expected fewer elements in array"},
        {"host array of 9",
         R"({"mode":"ask","userMessage":"q","stream":true,"host":[null,null,null,null,null,null,[],null,null]})",
         "invalid length 9, expected fewer elements in array"},
        {"short host array",
         R"({"mode":"ask","userMessage":"q","stream":true,"host":[null,null,null,null,null,null,[]]})",
         "invalid length 7, expected struct ContextHost with 8 elements"},
    };
    for (const auto& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        auto read = model_read_request(refusal.text);
        // ASSERT rather than EXPECT, because error() may be read only when no value is held. It
        // leaves the whole test, so the cases after a wrongly accepted one are not run.
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message, refusal.message);
    }
}

// The counterpart of the refusals: each text is decoded and compared with a complete ChatRequest,
// so a value that lands in the wrong field shows up as well as one that is lost.
TEST(AiChatRequestTest, UnsetKeysTakeTheirDefaultsAndUnknownKeysAreIgnored) {
    struct Accepted {
        std::string name;
        std::string text;
        model::ChatRequest expected;
    };
    // Fields not named here keep their defaults, which is what a request with only the three
    // required keys must decode to.
    const model::ChatRequest minimal{.mode = "ask", .user_message = "q", .stream = true};
    // An empty host object is not the same as no host: `{}` gives a host whose fields are all
    // default, while `null` or a missing key leaves the host unset as in `minimal`.
    model::ChatRequest with_empty_host = minimal;
    with_empty_host.host = model::ContextHost{};
    model::ChatRequest with_everything = minimal;
    with_everything.host = model::ContextHost{.host_id = "h1", .port = 22, .tags = {"web", "db"}};
    with_everything.session = model::ActiveSession{.session_id = "s", .kind = "ssh"};
    with_everything.selection = model::ContextSelection{.source = "terminal", .text = "t"};
    // False is set on purpose: it must stay distinct from a follow-up flag that was never sent.
    with_everything.plan_follow_up = false;
    // The second, empty host is the expected result of the positional form, an array of eight
    // nulls, so both forms are covered within one list.
    with_everything.compare_targets = {model::ContextHost{.label = "a"}, model::ContextHost{}};
    with_everything.client_run_id = "r";
    // The array helper uses the same mode, message and stream values as `minimal`, so the
    // positional form must decode to the same request.
    model::ChatRequest from_array = minimal;
    model::ChatRequest from_full_array = from_array;
    from_full_array.deploy_profile_id = "d";

    // Arrays of 19, 20 and 22 values all give the same request, since the positions after the
    // stream flag may be absent or null. The last row cuts the closing bracket off an array of 21
    // and appends `,"d"]`, which puts "d" in the 22nd and last position, the deploy profile.
    const std::vector<Accepted> cases = {
        {"minimal", R"({"mode":"ask","userMessage":"q","stream":true})", minimal},
        {"nulls everywhere optional",
         R"({"mode":"ask","userMessage":"q","stream":true,"host":null,"session":null,"selection":null,
            "compareTargets":null,"planFollowUp":null,"clientRunId":null,"deployProfileId":null})",
         minimal},
        {"empty host", R"({"mode":"ask","userMessage":"q","stream":true,"host":{}})", with_empty_host},
        {"host tags null", R"({"mode":"ask","userMessage":"q","stream":true,"host":{"tags":null}})", with_empty_host},
        {"unknown keys at every level",
         R"({"foo":1,"mode":"ask","userMessage":"q","stream":true,"planFollowUp":false,"clientRunId":"r",
            "host":{"foo":1,"hostId":"h1","port":22,"tags":["web","db"]},
            "session":{"foo":1,"sessionId":"s","kind":"ssh"},"selection":{"foo":1,"source":"terminal","text":"t"},
            "compareTargets":[{"foo":1,"label":"a"},[null,null,null,null,null,null,null,null]]})",
         with_everything},
        {"array of 19", model_request_array(19), from_array},
        {"array of 20", model_request_array(20), from_array},
        {"array of 22", model_request_array(22), from_array},
        {"array of 22 with a profile",
         model_request_array(21).substr(0, model_request_array(21).size() - 1) + R"(,"d"])", from_full_array},
    };
    for (const auto& accepted : cases) {
        SCOPED_TRACE(accepted.name);
        auto read = model_read_request(accepted.text);
        // The error text is streamed only when the check fails, so error() is not touched on a
        // request that was read.
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(*read, accepted.expected);
    }
}

} // namespace
