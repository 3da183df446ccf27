// The MCP messages as they go on the wire, and how a reply and a tool listing are read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/mcp/messages.h"

namespace {

namespace messages = services::mcp::messages;
using services::mcp::stdio_client::DiscoveredTool;

TEST(McpMessages, WireTextIsCompactWithKeysInByteOrder) {
    // nlohmann::json keeps object keys sorted, so "id" precedes "jsonrpc" whatever the order of
    // insertion. Tests that compare request bodies as text rely on this.
    EXPECT_EQ(messages::serialize(messages::request(1, "initialize", messages::initialize_params())),
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
              R"("clientInfo":{"name":"harbrek-terminal","version":"1.2.0"},"protocolVersion":"2024-11-05"}})");
    // A notification has no "id". The parameters are an explicit empty object, because a
    // default-constructed json would be written as null.
    EXPECT_EQ(messages::serialize(messages::notification("notifications/initialized", nlohmann::json::object())),
              R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    // The arguments show that sorting reaches nested objects: "z" before "a" comes out as "a"
    // before "z". Array order, the null and the unescaped "é" are kept, and the spaces disappear.
    const auto arguments = nlohmann::json::parse(R"({ "z": 1, "a": { "y": [ 2, "é" ], "b": null } })");
    EXPECT_EQ(messages::serialize(messages::request(2, "tools/call", messages::call_params("echo", arguments))),
              R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"a":{"b":null,"y":[2,"é"]},"z":1},"name":"echo"}})");
}

TEST(McpMessages, ReplyResultTable) {
    struct Case {
        std::string reply;
        std::string expected; // the result's JSON, or "error: <message>"
    };
    // An "error" member decides before "result" is looked at, so the case with "result":5 still
    // fails. The general text stands in when the error holds no message, but an empty message is
    // passed on as it is. A reply without a result, or one that is not an object, gives null.
    const std::vector<Case> cases = {
        {R"({"id":1,"result":{"tools":[]}})", R"({"tools":[]})"},
        {R"({"id":1})", "null"},
        {R"({"id":1,"error":null})", "error: MCP tool error"},
        {R"({"id":1,"error":{"code":1}})", "error: MCP tool error"},
        {R"({"id":1,"error":{"code":1,"message":"boom"}})", "error: boom"},
        {R"({"id":1,"error":{"message":""}})", "error: "},
        {R"({"id":1,"error":"text","result":5})", "error: MCP tool error"},
        {R"([1,2])", "null"},
    };
    for (const auto& test_case : cases) {
        const auto result = messages::reply_result(nlohmann::json::parse(test_case.reply));
        const std::string actual = result ? result->dump() : "error: " + result.error().message;
        EXPECT_EQ(actual, test_case.expected) << test_case.reply;
        if (!result) {
            EXPECT_EQ(result.error().code, "SETUP");
        }
    }
}

TEST(McpMessages, ToolListingKeepsNamedEntriesInOrder) {
    // Two of the five entries survive. An entry needs a string "name", so the nameless one, the 7
    // and the bare "echo" are dropped. A description of the wrong type costs just the description:
    // "a" stays, with nullopt.
    const auto listing = nlohmann::json::parse(R"({"tools":[
        {"name":"b","description":"Second"},
        {"description":"no name"},
        {"name":7},
        "echo",
        {"name":"a","description":5,"inputSchema":{}}
    ],"nextCursor":"x"})");
    EXPECT_EQ(messages::parse_tool_listing(listing),
              (std::vector<DiscoveredTool>{{"b", "Second"}, {"a", std::nullopt}}));
    // A result of the wrong shape is an empty listing, not an error.
    for (const auto* result : {"null", "[]", R"({"tools":{}})", "{}"})
        EXPECT_TRUE(messages::parse_tool_listing(nlohmann::json::parse(result)).empty()) << result;
}

// Copying and writing a value recurse once per level: a server's reply nested 100000 deep
// overflowed the stack when its result was copied out (found by the MCP fuzz target).
TEST(McpMessages, ParseMessageRefusesNestingPastTheLimit) {
    // Builds balanced arrays: nested(2) is "[[]]".
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(messages::parse_message(R"( {"id":1,"result":{"a":[1]}} )"),
              nlohmann::json::parse(R"({"id":1,"result":{"a":[1]}})"));
    // 128 levels is the deepest text accepted, and it must also survive being written back.
    const auto deepest = messages::parse_message(nested(128));
    EXPECT_EQ(messages::serialize(deepest), nested(128));
    // The surrounding object counts as a level, so the same 128 arrays now make 129 and are
    // refused. The second depth would exhaust the stack if it got as far as being copied.
    for (const std::size_t depth : {std::size_t{128}, std::size_t{100000}}) {
        SCOPED_TRACE(depth);
        EXPECT_THROW((void)messages::parse_message(R"({"id":1,"result":)" + nested(depth) + "}"),
                     nlohmann::json::parse_error);
    }
    // Text that breaks off throws the same type as text nested too deep, so a caller can handle
    // both with one catch.
    EXPECT_THROW((void)messages::parse_message("{\"id\":1,"), nlohmann::json::parse_error);
}

} // namespace
