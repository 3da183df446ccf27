// The toolkit manifest: the strict reader (from a folder), the content checks and their order, and
// the exact bytes of the written form that signatures cover and the store keeps.
#include "services/toolkit/manifest.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace manifest_reading_test {

using services::toolkit::manifest::parse_contributes;
using services::toolkit::manifest::parse_manifest;
using services::toolkit::manifest::parse_permissions;
using services::toolkit::manifest::read_manifest_from_dir;
using services::toolkit::manifest::ToolkitManifest;
using services::toolkit::manifest::ToolkitPermissions;
using services::toolkit::manifest::write_contributes;
using services::toolkit::manifest::write_manifest;
using services::toolkit::manifest::write_permissions;

// Given for text that was read but breaks the JSON or the manifest's shape. Content rules have
// messages of their own.
constexpr std::string_view invalid_text = "Toolkit manifest.json is invalid.";
// Covers every way the tests make the file unreadable, not just a missing one.
constexpr std::string_view not_found_text = "manifest.json was not found in the toolkit directory.";

// A valid manifest with `extra` members after "author" (each ending in a comma) and the given
// contributions object.
std::string manifest_json(std::string_view contributes = "{}", std::string_view extra = "") {
    // Both arguments are pasted in unchecked, so a case can pass repeated keys or wrong types. The
    // result starts with "{" directly followed by the first member; the "name twice" case relies
    // on that when it cuts one character and puts its own opening in front.
    return R"({"id":"t","name":"T","version":"1","author":"",)" + std::string(extra) +
           R"("permissions":{},"contributes":)" + std::string(contributes) + "}";
}

// `count` snippets, the last with the given command.
std::string snippets_json(std::size_t count, std::string_view last_command = "ls") {
    // Ids run from "s0". With count 3 and the command "\\t" the commands are "ls", "ls" and a JSON
    // escape for a tab, so a check that looks only at the first snippet would miss the blank one.
    // The command is pasted in as JSON text, so it must already be escaped.
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        out += i > 0 ? "," : "";
        out += R"({"id":"s)" + std::to_string(i) + R"(","name":"n","command":")" +
               std::string(i + 1 == count ? last_command : "ls") + "\"}";
    }
    return out + "]";
}

// Every prompt has the id "p", and 64 of them are accepted below, so repeated prompt ids are no
// reason for refusal.
std::string prompts_json(std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i)
        out += std::string(i > 0 ? "," : "") + R"({"id":"p","label":"l","mode":"ask","text":"t"})";
    return out + "]";
}

// Goes through a real file, so each case passes the reading, the parsing and the content checks in
// turn. The folder is removed on return; the manifest handed back owns its texts.
Result<ToolkitManifest> read_from_folder(std::string_view manifest_bytes) {
    test_support::TempDir folder;
    test_support::write_file(folder.path() / "manifest.json", manifest_bytes);
    return read_manifest_from_dir(folder.path());
}

// Each text is read from a folder of its own and must give either a manifest or exactly one
// validation error. Shape errors share one message, while each content rule names itself, which is
// how the cases can tell which check came first.
TEST(ToolkitManifestReading, AcceptsOrRefusesEachFileWithItsMessage) {
    const std::string ok;
    // Cases that break two rules fix the order of the checks. A blank name with 200 snippets
    // reports the name, so the required texts come before the counts; 129 snippets with 65 prompts
    // reports the snippets, so their limit comes before that of the prompts. The limits are
    // inclusive: 128 and 64 pass, 129 and 65 do not. A blank author passes, but a missing one is a
    // shape error.
    const struct {
        const char* name;
        std::string text;
        std::string message; // empty: accepted
    } cases[] = {
        {"plain", manifest_json(), ok},
        {"white space after the object", manifest_json() + " \r\n\t", ok},
        {"byte-order mark", "\xEF\xBB\xBF" + manifest_json(), std::string(invalid_text)},
        {"text after the object", manifest_json() + " {}", std::string(invalid_text)},
        {"trailing comma", R"({"id":"t","name":"T","version":"1","author":"","permissions":{},"contributes":{},})",
         std::string(invalid_text)},
        {"comment", "// toolkit\n" + manifest_json(), std::string(invalid_text)},
        {"not an object", "[" + manifest_json() + "]", std::string(invalid_text)},

        // Known keys once, at every level; unknown keys skipped whatever they hold or repeat.
        {"name twice", R"({"name":"U",)" + manifest_json().substr(1), std::string(invalid_text)},
        {"a flag twice",
         R"({"id":"t","name":"T","version":"1","author":"","permissions":{"tools":true,"tools":true},"contributes":{}})",
         std::string(invalid_text)},
        {"a snippet's command twice", manifest_json(R"({"snippets":[{"id":"s","name":"n","command":"a","command":"b"}]})"),
         std::string(invalid_text)},
        {"unknown key twice", manifest_json("{}", R"("x-extra":1,"x-extra":[1,{"y":null}],)"), ok},
        {"known names repeated inside an unknown value", manifest_json("{}", R"("x":{"name":1,"name":2},)"), ok},
        {"unknown keys inside the records",
         manifest_json(R"({"x":0,"snippets":[{"id":"s","name":"n","command":"c","x":{},"x":[]}],"tools":[{"id":"t","name":"n","description":"d","y":1}]})"),
         ok},

        // Types are strict; null only for the signature and a snippet's description.
        {"signature null", manifest_json("{}", R"("signature":null,)"), ok},
        {"description null", manifest_json(R"({"snippets":[{"id":"s","name":"n","command":"c","description":null}]})"), ok},
        {"tags null", manifest_json(R"({"snippets":[{"id":"s","name":"n","command":"c","tags":null}]})"),
         std::string(invalid_text)},
        {"a number as a tag", manifest_json(R"({"snippets":[{"id":"s","name":"n","command":"c","tags":[1]}]})"),
         std::string(invalid_text)},
        {"permissions null", R"({"id":"t","name":"T","version":"1","author":"","permissions":null,"contributes":{}})",
         std::string(invalid_text)},
        {"a flag null", R"({"id":"t","name":"T","version":"1","author":"","permissions":{"network":null},"contributes":{}})",
         std::string(invalid_text)},
        {"a flag as text", R"({"id":"t","name":"T","version":"1","author":"","permissions":{"snippets":"yes"},"contributes":{}})",
         std::string(invalid_text)},
        {"a list as an object", manifest_json(R"({"prompts":{}})"), std::string(invalid_text)},
        {"a number as the version", R"({"id":"t","name":"T","version":1,"author":"","permissions":{},"contributes":{}})",
         std::string(invalid_text)},
        {"a snippet as an array of its values", manifest_json(R"({"snippets":[["s","n","c",null,[]]]})"),
         std::string(invalid_text)},
        {"permissions as an array of flags", R"({"id":"t","name":"T","version":"1","author":"","permissions":[true],"contributes":{}})",
         std::string(invalid_text)},

        // Required keys.
        {"no contributes", R"({"id":"t","name":"T","version":"1","author":"","permissions":{}})", std::string(invalid_text)},
        {"no permissions", R"({"id":"t","name":"T","version":"1","author":"","contributes":{}})", std::string(invalid_text)},
        {"no author", R"({"id":"t","name":"T","version":"1","permissions":{},"contributes":{}})", std::string(invalid_text)},
        {"a snippet without command", manifest_json(R"({"snippets":[{"id":"s","name":"n"}]})"), std::string(invalid_text)},
        {"a tool without description", manifest_json(R"({"tools":[{"id":"t","name":"n"}]})"), std::string(invalid_text)},

        // The content rules, first failure first; blank is the Unicode White_Space trim.
        {"id of spaces", R"({"id":"   ","name":"T","version":"1","author":"","permissions":{},"contributes":{}})",
         "Toolkit id is required."},
        {"blank name and 200 snippets",
         R"({"id":"t","name":"\u2028","version":"1","author":"","permissions":{},"contributes":{"snippets":)" +
             snippets_json(200) + "}}",
         "Toolkit name is required."},
        {"version of a no-break space", R"({"id":"t","name":"T","version":"\u00a0","author":"","permissions":{},"contributes":{}})",
         "Toolkit version is required."},
        {"version of an ideographic space", R"({"id":"t","name":"T","version":"\u3000","author":"","permissions":{},"contributes":{}})",
         "Toolkit version is required."},
        {"128 snippets and 64 prompts",
         manifest_json(R"({"snippets":)" + snippets_json(128) + R"(,"prompts":)" + prompts_json(64) + "}"), ok},
        {"129 snippets and 65 prompts",
         manifest_json(R"({"snippets":)" + snippets_json(129) + R"(,"prompts":)" + prompts_json(65) + "}"),
         "Toolkit may include at most 128 snippets."},
        {"65 prompts", manifest_json(R"({"prompts":)" + prompts_json(65) + "}"), "Toolkit may include at most 64 prompts."},
        {"last snippet's command a tab", manifest_json(R"({"snippets":)" + snippets_json(3, "\\t") + "}"),
         "Each toolkit snippet needs a name and command."},
        {"blank author", R"({"id":"t","name":"T","version":"1","author":" ","permissions":{},"contributes":{}})", ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto manifest = read_from_folder(c.text);
        if (c.message.empty()) {
            // The message is streamed only when the expectation fails, so error() is not called on
            // a manifest that was read.
            EXPECT_TRUE(manifest) << manifest.error().message;
            continue;
        }
        // Must be an ASSERT: calling error() on a result that holds a manifest is undefined. A
        // file wrongly accepted therefore ends the test, and the cases after it do not run.
        ASSERT_FALSE(manifest);
        // Compares the whole error, so the right text under another kind of error fails too.
        EXPECT_EQ(manifest.error(), AppError::validation(c.message));
    }
}

// Five different obstacles, one answer: no file, a directory in its place, bytes that are not
// UTF-8, a file where the folder should be, and no folder at all.
TEST(ToolkitManifestReading, AnUnreadableFileIsNotFound) {
    test_support::TempDir root;
    const auto empty_folder = root.path() / "empty";
    std::filesystem::create_directories(empty_folder);
    const auto folder_named_manifest = root.path() / "folder";
    // Here "manifest.json" exists but is itself a directory, so a check for existence alone would
    // let it through.
    std::filesystem::create_directories(folder_named_manifest / "manifest.json");
    const auto not_utf8 = root.path() / "not-utf8";
    // Only the byte FF is wrong: the text is otherwise a valid manifest, and the key holding it is
    // unknown and would be skipped. The answer is "not found" and not "invalid", so the encoding
    // is judged as part of reading the file, ahead of the JSON.
    test_support::write_file(not_utf8 / "manifest.json", manifest_json("{}", "\"x\":\"\xFF\","));
    const auto a_file = root.path() / "file";
    // The path given as the folder is itself a file with a valid manifest, which must not be read
    // in the folder's place.
    test_support::write_file(a_file, manifest_json());

    for (const auto& folder : {empty_folder, folder_named_manifest, not_utf8, a_file, root.path() / "missing"}) {
        SCOPED_TRACE(folder.string());
        const auto manifest = read_manifest_from_dir(folder);
        ASSERT_FALSE(manifest);
        EXPECT_EQ(manifest.error(), AppError::validation(std::string(not_found_text)));
    }
}

// Compares whole texts, so a field moved, renamed, left out or written with a space fails here.
// Two inputs are used: one that leaves out all it may, to show the defaults, and one that gives
// its keys in reverse, to show that the output's order does not come from the input.
TEST(ToolkitManifestWriting, WritesEveryFieldCompactInDeclarationOrder) {
    const auto manifest = read_from_folder(R"({
      "id": "net-tools", "name": "Net tools", "version": "1.0", "author": "",
      "x-extra": [1, {"y": null}],
      "permissions": {"snippets": true},
      "contributes": {
        "snippets": [{"id": "s1", "name": "Ports", "command": "ss -tlnp"}],
        "tools": [{"id": "t1", "name": "T", "description": "d"}]
      }
    })");
    ASSERT_TRUE(manifest) << manifest.error().message;
    // What the input left out is written out all the same: four flags as false, the description
    // and signature as null, tags and prompts as empty lists, and the risk class as "read". The
    // unknown "x-extra" is gone.
    EXPECT_EQ(write_manifest(*manifest),
              R"({"id":"net-tools","name":"Net tools","version":"1.0","author":"",)"
              R"("permissions":{"snippets":true,"prompts":false,"tools":false,"network":false,"mcpRecipes":false},)"
              R"("contributes":{"snippets":[{"id":"s1","name":"Ports","command":"ss -tlnp","description":null,"tags":[]}],)"
              R"("prompts":[],"tools":[{"id":"t1","name":"T","description":"d","riskClass":"read"}]},"signature":null})");

    // Given values, in the file's order, texts kept with their spaces.
    const auto full = parse_manifest(
        R"({"contributes":{"tools":[{"riskClass":"write","description":"","name":"b","id":"a"}],)"
        R"("prompts":[{"text":"t","mode":"m","label":"l","id":"p2"},{"id":"p1","label":"","mode":"","text":""}],)"
        R"("snippets":[{"tags":["b","a","a"],"description":"d","command":"c","name":"n","id":"z"}]},)"
        R"("signature":"sig","permissions":{"mcpRecipes":true,"network":true},"author":"me","version":"2","name":"N","id":" i "})");
    ASSERT_TRUE(full) << full.error().message;
    // Keys are put back into the fixed order, but lists are left alone: "p2" stays ahead of "p1",
    // and the tags "b", "a", "a" are neither sorted nor made unique. The id " i " keeps its
    // spaces, since trimming serves only the check for blank texts.
    EXPECT_EQ(write_manifest(*full),
              R"({"id":" i ","name":"N","version":"2","author":"me",)"
              R"("permissions":{"snippets":false,"prompts":false,"tools":false,"network":true,"mcpRecipes":true},)"
              R"("contributes":{"snippets":[{"id":"z","name":"n","command":"c","description":"d","tags":["b","a","a"]}],)"
              R"("prompts":[{"id":"p2","label":"l","mode":"m","text":"t"},{"id":"p1","label":"","mode":"","text":""}],)"
              R"("tools":[{"id":"a","name":"b","description":"","riskClass":"write"}]},"signature":"sig"})");
    // Reading the written form back gives an equal manifest, so nothing is lost or changed on the
    // way.
    EXPECT_EQ(parse_manifest(write_manifest(*full)).value(), *full);
}

TEST(ToolkitManifestWriting, EscapesQuotesBackslashesAndControlCharactersOnly) {
    const struct {
        std::string_view text;
        std::string_view written;
    } cases[] = {
        {"a\n\"\x01/\xC2\xA0", "\"a\\n\\\"\\u0001/\xC2\xA0\""},
        {"\b\f\r\t\\", R"("\b\f\r\t\\")"},
        {std::string_view("\x00\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
        {"\xE2\x80\xA8\xF0\x9F\x94\x91", "\"\xE2\x80\xA8\xF0\x9F\x94\x91\""},
    };
    for (const auto& c : cases) {
        // Everything but the name stays at its default, so the expected text around it is known.
        ToolkitManifest manifest;
        manifest.name = std::string(c.text);
        const std::string written = write_manifest(manifest);
        // Stops after the version: the name is followed up to the next key, which shows that its
        // closing quote is in the right place, and the other tests cover the rest.
        const std::string expected = R"({"id":"","name":)" + std::string(c.written) + R"(,"version":"")";
        EXPECT_TRUE(written.starts_with(expected)) << written;
        // This manifest has an empty id and version and is still accepted. parse_manifest() checks
        // the shape only; the content rules, such as "Toolkit id is required.", apply when a
        // manifest is read from a folder.
        const auto again = parse_manifest(written);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->name, c.text);
    }
}

// The store keeps the permissions and contributions in their written form and reads them back by
// the manifest's rules.
TEST(ToolkitManifestWriting, StoredPermissionsAndContributionsReadBack) {
    // The flags alternate, so two neighbours written in each other's place would show.
    const ToolkitPermissions permissions{.snippets = true, .prompts = false, .tools = true, .network = false, .mcp_recipes = true};
    EXPECT_EQ(write_permissions(permissions),
              R"({"snippets":true,"prompts":false,"tools":true,"network":false,"mcpRecipes":true})");
    EXPECT_EQ(parse_permissions(write_permissions(permissions)).value(), permissions);
    // An absent flag reads as false, so an empty object equals a default-made value.
    EXPECT_EQ(parse_permissions("{}").value(), ToolkitPermissions{});

    // Only tools are given. The missing lists come back empty and the missing risk class as
    // "read", and both are then written out in full.
    const auto contributes = parse_contributes(R"({"tools":[{"id":"t","name":"n","description":"d"}]})");
    ASSERT_TRUE(contributes);
    EXPECT_EQ(write_contributes(*contributes),
              R"({"snippets":[],"prompts":[],"tools":[{"id":"t","name":"n","description":"d","riskClass":"read"}]})");
    // The written form holds more keys than the text it came from, but it reads back as the same
    // value.
    EXPECT_EQ(parse_contributes(write_contributes(*contributes)).value(), *contributes);

    // Stored text gets the strictness of a whole manifest: a flag of the wrong type, a known key
    // given twice, a byte-order mark, and a list or null in place of the object are each refused.
    for (const std::string_view bad : {R"({"snippets":"yes"})", R"({"tools":true,"tools":true})", "\xEF\xBB\xBF{}", "[]", "null"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_permissions(bad));
    }
    // The required keys inside a record hold here too: this snippet has no name and no command.
    EXPECT_FALSE(parse_contributes(R"({"snippets":[{"id":"s"}]})"));
}

} // namespace manifest_reading_test
