// The toolkit commands dispatched in-process through the command table, on a fresh migrated
// database: previews, loads and their refusals, the signing policy with signatures made by
// ssh-keygen, prompts, unloading and the bundled sample under a temporary resource root.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_table.h"
#include "command_harness.h"
#include "commands/app_paths.h"
#include "services/toolkit/manifest.h"
#include "storage/database.h"
#include "support/files.h"
#include "support/needs.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::error_record;

// The harness clock starts at this value, so a freshly loaded toolkit is expected to carry it as
// loadedAt, createdAt and updatedAt alike.
constexpr std::int64_t toolkit_load_time = 1'700'000'000;
// Shared by three refusals: a second manifest with an installed id, a second sample load, and the
// loser of two overlapping loads.
constexpr std::string_view already_installed = "This toolkit is already installed. Unload it first to reload.";

// A manifest with two snippets tagged "net", one prompt and one tool.
constexpr std::string_view net_tools_manifest = R"({
  "id": "net-tools", "name": "Net tools", "version": "1.0", "author": "ops",
  "permissions": {"snippets": true, "prompts": true},
  "contributes": {
    "snippets": [
      {"id": "s1", "name": "Ports", "command": "ss -tlnp", "tags": ["net"]},
      {"id": "s2", "name": "Routes", "command": "ip route", "description": "Routing table", "tags": ["net"]}
    ],
    "prompts": [{"id": "p1", "label": "Ports?", "mode": "ask", "text": "Which ports are open?"}],
    "tools": [{"id": "t1", "name": "T", "description": "d"}]
  }
})";

// The JSON text of a sourcePath argument.
std::string toolkit_path_args(const std::string& path) {
    // Building the argument as a record leaves the escaping of quotes and backslashes in a path to
    // the JSON writer.
    json::Record args = json::Record::object();
    args["sourcePath"] = path;
    return json::write(args);
}

// The id is a row id, not the manifest's own. The shape suits snippets_delete too, which the
// prompts test calls with it.
std::string toolkit_id_args(const std::string& id) {
    json::Record args = json::Record::object();
    args["id"] = id;
    return json::write(args);
}

// Fixture that puts toolkit folders and the resource root in one temporary directory and reaches
// the toolkits through commands. The refusals, the counts and the loads therefore pass through the
// same dispatch; query_text is the way round it, for columns that no reply shows as stored.
class ToolkitCommandsTest : public test_support::CommandHarness {
protected:
    // The root folder has to exist even though it stays empty: the sample's path runs through it
    // as root/../toolkits, and one refusal case uses it as a folder without a manifest.
    ToolkitCommandsTest() {
        fs::create_directories(m_dir.path() / "root");
        m_app.state.add(std::make_shared<commands::AppPaths>(commands::AppPaths{
            .data_directory = [this]() -> std::expected<fs::path, std::string> { return m_dir.path(); },
            .resource_root = m_dir.path() / "root",
        }));
        // A fixed clock lets replies be compared as whole texts. It stands still until a test
        // moves it, as the prompts test does by 60 seconds.
        m_db.clock().set(toolkit_load_time);
    }

    // A toolkit folder named `name` holding the manifest text; answers its path.
    std::string toolkit_folder(const std::string& name, std::string_view manifest) {
        // The name may hold slashes, as in toolkits/sample-linux. A repeated name writes the same
        // manifest.json again, so an earlier folder of that name has to be loaded before the next
        // call.
        test_support::write_file(m_dir.path() / name / "manifest.json", manifest);
        return (m_dir.path() / name).string();
    }

    // load and load_refused send identical arguments; the choice between them states the outcome
    // the test expects.
    json::Record load(const std::string& path) { return ok("toolkit_load", toolkit_path_args(path)); }
    std::string load_refused(const std::string& path) { return rejected("toolkit_load", toolkit_path_args(path)); }
    // Takes the record that load answered, because the command wants the row id found there. A
    // successful unload answers null.
    void unload(const json::Record& toolkit) {
        EXPECT_EQ(json::write(ok("toolkit_unload", toolkit_id_args(toolkit["id"].get<std::string>()))), "null");
    }
    // Counting goes through the list command, which fails as a whole when one stored row cannot be
    // decoded. A test that plants such a row cannot use this count afterwards.
    std::size_t installed_count() { return ok("toolkits_list", "{}").size(); }
    std::size_t snippet_count() { return ok("snippets_list", "{}").size(); }

    // The first column of the first row the query answers.
    std::string query_text(const std::string& sql) {
        // The lease is declared before the statement, so the statement is destroyed first, while
        // its connection is still held.
        auto lease = m_db.pool()->acquire().value();
        auto select = lease->prepare(sql).value();
        EXPECT_TRUE(select.step().value()) << sql;
        return select.column_text(0);
    }

    // Members are initialized before the constructor body runs, so the body can already create
    // folders here.
    test_support::TempDir m_dir;
};

// The preview is the parsed manifest written out again in a fixed form, not the file's own text.
// Nothing is installed by it.
TEST_F(ToolkitCommandsTest, PreviewAnswersTheWrittenFormOfTheTrimmedFolder) {
    // The input leaves out optional keys and adds an unknown one. In the reply x-extra is gone,
    // the four unnamed permissions are false, the snippet has a null description and an empty tag
    // list, the tool has risk class "read", and signature is null.
    const auto folder = toolkit_folder("preview", R"({ "id": "net-tools", "name": "Net tools", "version": "1.0",
        "author": "", "x-extra": [1, {"y": null}], "permissions": {"snippets": true},
        "contributes": {"snippets": [{"id": "s1", "name": "Ports", "command": "ss -tlnp"}],
                        "tools": [{"id": "t1", "name": "T", "description": "d"}]} })");
    // Two spaces on both sides of the path: the manifest is found only if the command trims them.
    const auto reply = call("toolkit_manifest_preview", toolkit_path_args("  " + folder + "  "));
    ASSERT_TRUE(reply.ok) << json::write(reply.value);
    EXPECT_EQ(json::write(reply.value),
              R"({"id":"net-tools","name":"Net tools","version":"1.0","author":"",)"
              R"("permissions":{"snippets":true,"prompts":false,"tools":false,"network":false,"mcpRecipes":false},)"
              R"("contributes":{"snippets":[{"id":"s1","name":"Ports","command":"ss -tlnp","description":null,"tags":[]}],)"
              R"("prompts":[],"tools":[{"id":"t1","name":"T","description":"d","riskClass":"read"}]},"signature":null})");

    // The texts the written form escapes, and those it keeps as raw bytes.
    const auto escaped = toolkit_folder(
        "escaped", R"({"id":"e","name":"a\nb\"c\u0001d/e\u00a0f","version":"1","author":"","permissions":{},"contributes":{}})");
    EXPECT_EQ(json::write(ok("toolkit_manifest_preview", toolkit_path_args(escaped))["name"]),
              "\"a\\nb\\\"c\\u0001d/e\xC2\xA0" "f\"");

    // No folder check of its own, and no permission check: the load refuses what the preview shows.
    const auto not_permitted = toolkit_folder(
        "not-permitted", R"({"id":"np","name":"N","version":"1","author":"","permissions":{},
                             "contributes":{"snippets":[{"id":"s","name":"S","command":"ls"}]}})");
    EXPECT_TRUE(call("toolkit_manifest_preview", toolkit_path_args(not_permitted)).ok);
    EXPECT_EQ(load_refused(not_permitted),
              error_record("VALIDATION", "Toolkit declares snippets but lacks snippets permission."));
    // For a folder that does not exist the preview reports the missing manifest, whereas a load
    // given a file path reports that the directory does not exist.
    EXPECT_EQ(rejected("toolkit_manifest_preview", toolkit_path_args((m_dir.path() / "absent").string())),
              error_record("VALIDATION", "manifest.json was not found in the toolkit directory."));
    // Covers the previews and the refused load together: none of them stored a row.
    EXPECT_EQ(installed_count(), 0u);
}

TEST_F(ToolkitCommandsTest, LoadImportsTaggedSnippetsAndStoresOneRow) {
    const auto folder = toolkit_folder("net", net_tools_manifest);
    // The padding is trimmed before the path is stored, since the expected sourcePath below is the
    // bare folder.
    auto toolkit = load(" " + folder + " ");
    const auto snippet_ids = toolkit["snippetIds"];
    // An assertion that stops the test, because the loop below indexes both ids.
    ASSERT_EQ(snippet_ids.size(), 2u);
    // The row id is made during the load and cannot be written into the expected text. Its length
    // is checked here, then it and the snippet ids are replaced by fixed words so that the rest
    // compares as one string.
    EXPECT_EQ(toolkit["id"].get<std::string>().size(), 36u);
    toolkit["id"] = "ID";
    toolkit["snippetIds"] = "IDS";
    // The folder is spliced in unescaped, so the comparison holds as long as the temporary path
    // has no character that JSON escapes.
    EXPECT_EQ(json::write(toolkit),
              R"({"id":"ID","manifestId":"net-tools","name":"Net tools","version":"1.0","sourcePath":")" + folder +
                  R"(","permissions":{"snippets":true,"prompts":true,"tools":false,"network":false,"mcpRecipes":false},)"
                  R"("contributes":{"snippets":[{"id":"s1","name":"Ports","command":"ss -tlnp","description":null,"tags":["net"]},)"
                  R"({"id":"s2","name":"Routes","command":"ip route","description":"Routing table","tags":["net"]}],)"
                  R"("prompts":[{"id":"p1","label":"Ports?","mode":"ask","text":"Which ports are open?"}],)"
                  R"("tools":[{"id":"t1","name":"T","description":"d","riskClass":"read"}]},)"
                  R"("snippetIds":"IDS","enabled":true,"signature":null,"signatureStatus":"unsigned",)"
                  R"("loadedAt":1700000000,"createdAt":1700000000,"updatedAt":1700000000})");

    // The snippets are listed in manifest order, and their ids match snippetIds position by
    // position. The load appends a tag made of "toolkit:" and the manifest id after the snippet's
    // own tags, so ["net"] becomes ["net","toolkit:net-tools"].
    const auto snippets = ok("snippets_list", "{}");
    ASSERT_EQ(snippets.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(snippets[i]["id"], snippet_ids[i]);
        EXPECT_EQ(json::write(snippets[i]["tags"]), R"(["net","toolkit:net-tools"])");
    }
    EXPECT_EQ(snippets[0]["name"], "Ports");
    EXPECT_EQ(snippets[1]["description"], "Routing table");
    EXPECT_EQ(query_text("SELECT snippet_ids_json FROM ai_toolkit_installs"), json::write(snippet_ids));
    // The stored manifest is the same written form as the preview, not the file's bytes: it holds
    // "riskClass":"read" for the tool, which the file never mentions.
    EXPECT_EQ(query_text("SELECT manifest_json FROM ai_toolkit_installs"),
              json::write(ok("toolkit_manifest_preview", toolkit_path_args(folder))));
}

TEST_F(ToolkitCommandsTest, LoadRefusesInOrderAndWritesNothingBeforeTheImport) {
    const auto installed = toolkit_folder("net", net_tools_manifest);
    // Loaded first so that the repeated id has something to collide with, and so that the counts
    // are compared with one toolkit and two snippets instead of zero.
    load(installed);
    // Ends in a comma, so the permissions key can follow it directly in the manifests below.
    const std::string common = R"("version":"1","author":"",)";
    struct Case {
        std::string what;
        std::string path;
        std::string message;
    };
    // The repeated id comes with another name and version, so the id alone decides. The three
    // blanks trim to nothing, and the file path exists but is no directory. The two permission
    // cases grant the other permission, which shows that snippets and prompts are checked
    // separately.
    const Case cases[] = {
        {"the same manifest id again",
         toolkit_folder("same-id", R"({"id":"net-tools","name":"Other","version":"2","author":"","permissions":{},"contributes":{}})"),
         std::string(already_installed)},
        {"a blank path", "   ", "Toolkit directory does not exist."},
        {"a file path", installed + "/manifest.json", "Toolkit directory does not exist."},
        {"a folder without a manifest", (m_dir.path() / "root").string(),
         "manifest.json was not found in the toolkit directory."},
        {"snippets without permission",
         toolkit_folder("no-snippets", R"({"id":"a","name":"A",)" + common +
                                           R"("permissions":{"prompts":true},"contributes":{"snippets":[{"id":"s","name":"S","command":"ls"}]}})"),
         "Toolkit declares snippets but lacks snippets permission."},
        {"prompts without permission",
         toolkit_folder("no-prompts", R"({"id":"b","name":"B",)" + common +
                                          R"("permissions":{"snippets":true},"contributes":{"prompts":[{"id":"p","label":"L","mode":"ask","text":"T"}]}})"),
         "Toolkit declares prompts but lacks prompts permission."},
    };
    const auto snippets_before = snippet_count();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load_refused(c.path), error_record("VALIDATION", c.message));
    }
    // The six refusals left both tables as they were: one toolkit and two snippets.
    EXPECT_EQ(installed_count(), 1u);
    EXPECT_EQ(snippet_count(), snippets_before);

    // The manifest id is compared byte for byte; tools load without their permission.
    const auto other_case = load(toolkit_folder(
        "other-case", R"({"id":"Net-Tools","name":"N",)" + common +
                          R"("permissions":{},"contributes":{"tools":[{"id":"t","name":"T","description":"D"}]}})"));
    // "Net-Tools" is accepted beside "net-tools", which brings the number of installed toolkits to
    // two.
    EXPECT_EQ(other_case["manifestId"], "Net-Tools");

    // The toolkit's tag makes a ninth tag on the second snippet: the first stays, no row is stored.
    const auto nine_tags = toolkit_folder(
        "nine-tags", R"({"id":"tags","name":"T",)" + common + R"("permissions":{"snippets":true},"contributes":{"snippets":[
            {"id":"a","name":"First","command":"true"},
            {"id":"b","name":"Second","command":"true","tags":["1","2","3","4","5","6","7","8"]}]}})");
    // The eight tags are within the limit on their own; with "toolkit:tags" appended there are
    // nine. The limit is met during the import, when the first snippet has already been written.
    EXPECT_EQ(load_refused(nine_tags), error_record("VALIDATION", "Use at most eight tags per snippet."));
    const auto snippets = ok("snippets_list", "{}");
    // Two snippets from the first load plus "First" make three; the Net-Tools toolkit brought
    // none. Taking back() relies on the new snippet being listed last.
    ASSERT_EQ(snippets.size(), snippets_before + 1);
    EXPECT_EQ(snippets.back()["name"], "First");
    EXPECT_EQ(json::write(snippets.back()["tags"]), R"(["toolkit:tags"])");
    // Still net-tools and Net-Tools: the row is stored after the import, which did not finish.
    EXPECT_EQ(installed_count(), 2u);
}

// An Ed25519 key made by ssh-keygen, and signatures it makes in the toolkit namespace.
class ToolkitSigner {
public:
    // The run writes the private key at key() and the public one beside it with .pub added; sign
    // uses the first and trusted_line the second. The check is an EXPECT because the fatal ASSERT
    // macros cannot be used in a constructor.
    ToolkitSigner() {
        const auto made = test_support::run_program(
            {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "signer@build", "-f", key().string()});
        EXPECT_EQ(made.status, 0) << made.err;
    }

    // The public key line with a comment of its own.
    std::string trusted_line() const {
        // The line reads type, key blob, comment, split by spaces. Cutting at the second space
        // turns "ssh-ed25519 AAAA signer@build" into "ssh-ed25519 AAAA org-trusted". The cut also
        // drops the newline, which matters because the caller splices the result into a JSON
        // string.
        const auto line = test_support::read_file(key().string() + ".pub");
        const auto type_end = line.find(' ');
        const auto blob_end = line.find(' ', type_end + 1);
        return line.substr(0, blob_end) + " org-trusted";
    }

    // The armored signature of the bytes, as ssh-keygen writes it.
    std::string sign(std::string_view message) const {
        const auto file = m_dir.path() / "message";
        test_support::write_file(file, message);
        // ssh-keygen asks before it overwrites an existing signature file, so the one from an
        // earlier call has to go first. Removing a file that is not there is no error.
        fs::remove(file.string() + ".sig");
        // With -Y sign the signature lands next to the message as message.sig. The -n namespace is
        // part of what is signed, so a signature made under another name would not verify.
        const auto signed_out =
            test_support::run_program({"ssh-keygen", "-Y", "sign", "-n", "harbrek-toolkit", "-f", key().string(), file.string()});
        EXPECT_EQ(signed_out.status, 0) << signed_out.err;
        return test_support::read_file(file.string() + ".sig");
    }

private:
    fs::path key() const { return m_dir.path() / "signer"; }
    test_support::TempDir m_dir;
};

// The armor lines taken off: the Base64 body alone.
std::string toolkit_bare_body(const std::string& armored) {
    // Starts after the first newline and stops before the END line. The line breaks inside the
    // body stay, and so does the last one, so the bare form is still several lines of text.
    const auto body_start = armored.find('\n') + 1;
    const auto body_end = armored.rfind("-----END");
    return armored.substr(body_start, body_end - body_start);
}

TEST_F(ToolkitCommandsTest, SignedToolkitsFollowTheOrganizationsKey) {
    // Has to stand before the signer, whose constructor already runs ssh-keygen.
    HARBREK_NEEDS_PROGRAMS("ssh-keygen");
    ToolkitSigner signer;
    // Two starting points: this one has no signature key at all, the other has the key set to
    // null. Both must count as unsigned.
    const auto unsigned_manifest = json::Record::parse(net_tools_manifest);
    auto manifest = unsigned_manifest;
    manifest["signature"] = nullptr;
    // What the author signs: the written form with "signature":null.
    const auto message = services::toolkit::manifest::write_manifest(
        services::toolkit::manifest::parse_manifest(json::write(manifest)).value());
    // The signature covers the parsed and rewritten manifest. Edits that the parser drops
    // therefore leave it valid, while a change to a known field breaks it.
    const auto armored = signer.sign(message);
    // Stops the test if the armor is not there, since toolkit_bare_body cuts by these marker
    // lines.
    ASSERT_TRUE(armored.starts_with("-----BEGIN SSH SIGNATURE-----\n")) << armored;

    // The manifest with the signature text set, or as it is.
    const auto folder_with = [&](json::Record changed, std::optional<std::string> signature) {
        // The record came in by value, so the shared manifests stay unchanged. Without a signature
        // the key remains as the record has it, missing or null.
        if (signature)
            changed["signature"] = *signature;
        // All cases share one folder, so each must be loaded or refused before the next is
        // written.
        return toolkit_folder("signed", json::write(changed));
    };
    // Three edits made after signing. The added tag and the swapped snippets change the written
    // form; x-note disappears in parsing, so the signed bytes stay the same.
    auto added_tag = manifest;
    added_tag["contributes"]["snippets"][0]["tags"].push_back("extra");
    auto reordered = manifest;
    std::swap(reordered["contributes"]["snippets"][0], reordered["contributes"]["snippets"][1]);
    auto unknown_key = manifest;
    unknown_key["x-note"] = "added after signing";

    const std::string policy = "Organization policy requires signed toolkits.";
    const std::string unverified =
        "Toolkit signature could not be verified. Remove the signature field or use a trusted signed build.";
    struct Case {
        std::string what;
        json::Record manifest;
        std::optional<std::string> signature;
        std::string refusal; // empty: loads
    };
    // Missing, null and blank signatures fall under the policy message. Any other text is checked
    // against the key and gets the other message when that fails. The bare body loads just like
    // the armored text.
    const Case with_key[] = {
        {"unsigned", unsigned_manifest, std::nullopt, policy},
        {"null", manifest, std::nullopt, policy},
        {"blank", manifest, "   ", policy},
        {"garbage", manifest, "garbage", unverified},
        {"armored", manifest, armored, ""},
        {"bare body", manifest, toolkit_bare_body(armored), ""},
        {"unknown key added", unknown_key, armored, ""},
        {"tag added", added_tag, armored, unverified},
        {"snippets reordered", reordered, armored, unverified},
    };
    ok("enterprise_org_update", R"({"input":{"orgName":"Acme","orgSlug":"acme","trustedToolkitPublicKey":")" +
                                    signer.trusted_line() + R"("}})");
    // Runs while the organization has a trusted key; the loads after the loop have none.
    for (const auto& c : with_key) {
        SCOPED_TRACE(c.what);
        const auto folder = folder_with(c.manifest, c.signature);
        if (!c.refusal.empty()) {
            // The expected text tells a signature that is required but absent from one that is
            // present and does not verify.
            EXPECT_EQ(load_refused(folder), error_record("VALIDATION", c.refusal));
            continue;
        }
        const auto toolkit = load(folder);
        // The status reads present_unverified here, after a successful check, and also further
        // down, where no key is set. It does not tell the two situations apart.
        EXPECT_EQ(toolkit["signatureStatus"], "present_unverified");
        // Reads the optional without a check, so a case that is expected to load must carry a
        // signature. The text is kept as given, armor lines included.
        EXPECT_EQ(toolkit["signature"], *c.signature);
        // The cases share the manifest id net-tools, so a toolkit left installed would make the
        // next case fail as already installed.
        unload(toolkit);
    }
    EXPECT_EQ(installed_count(), 0u);
    EXPECT_EQ(snippet_count(), 0u);

    // Without a key a signature is not checked; without the organization row nothing loads.
    ok("enterprise_org_update", R"({"input":{"orgName":"Acme","orgSlug":"acme"}})");
    // The same "garbage" was refused as unverified while the key was set. That it loads now shows
    // that an update without the key clears the stored one.
    const auto unchecked = load(folder_with(manifest, "garbage"));
    EXPECT_EQ(unchecked["signatureStatus"], "present_unverified");
    unload(unchecked);
    m_db.execute("DELETE FROM enterprise_org");
    // Even an unsigned manifest is refused, so the organization row is read whether or not there
    // is a signature to check.
    EXPECT_EQ(load_refused(folder_with(unsigned_manifest, std::nullopt)),
              error_record("NOT_FOUND", "Organization settings was not found."));
    EXPECT_EQ(snippet_count(), 0u);
}

TEST_F(ToolkitCommandsTest, PromptsAreOfferedNewestLoadFirstUntilUnloaded) {
    EXPECT_EQ(json::write(ok("toolkit_prompts_list", "{}")), "[]");
    // Three snippets, one for each fate before the unload: the first is edited, the second
    // deleted, the third left alone.
    const auto first = load(toolkit_folder("a", R"({"id":"a","name":"A","version":"1","author":"",
        "permissions":{"snippets":true,"prompts":true},
        "contributes":{"snippets":[{"id":"s1","name":"One","command":"true"},{"id":"s2","name":"Two","command":"true"},
                                   {"id":"s3","name":"Three","command":"true"}],
                       "prompts":[{"id":"a1","label":"A one","mode":"ask","text":"first"},
                                  {"id":"a2","label":"A two","mode":"plan","text":"second"}]}})"));
    // Without this step both loads would carry the same time, and newest first would not settle
    // their order.
    m_db.clock().advance(60);
    const auto second = load(toolkit_folder("b", R"({"id":"b","name":"B","version":"1","author":"",
        "permissions":{"prompts":true},"contributes":{"prompts":[{"id":"b1","label":"B one","mode":"ask","text":"third"}]}})"));
    // Toolkit b comes first as the later load; within a, the prompts keep manifest order. The
    // toolkitId here is the manifest id, and the mode is not part of the reply.
    const std::string both = R"([{"toolkitId":"b","promptId":"b1","label":"B one","text":"third"},)"
                             R"({"toolkitId":"a","promptId":"a1","label":"A one","text":"first"},)"
                             R"({"toolkitId":"a","promptId":"a2","label":"A two","text":"second"}])";
    EXPECT_EQ(json::write(ok("toolkit_prompts_list", "{}")), both);
    const auto listed = ok("toolkits_list", "{}");
    ASSERT_EQ(listed.size(), 2u);
    // The toolkit list uses the same order as the prompts, the later load first.
    EXPECT_EQ(listed[0]["id"], second["id"]);

    // The manifest id is not the row id: nothing is deleted.
    EXPECT_EQ(rejected("toolkit_unload", toolkit_id_args("a")), error_record("NOT_FOUND", "Toolkit was not found."));
    EXPECT_EQ(installed_count(), 2u);
    // All three belong to toolkit a, as b contributes prompts alone.
    EXPECT_EQ(snippet_count(), 3u);

    // Snippets are found by id: an edited one goes too, one already deleted is skipped.
    const auto ids = first["snippetIds"];
    // The edit empties the tags and with them the "toolkit:a" mark, so an unload that searched by
    // tag would miss this snippet.
    ok("snippets_update", R"({"id":")" + ids[0].get<std::string>() +
                              R"(","input":{"name":"Edited","command":"echo edited","tags":[]}})");
    ok("snippets_delete", toolkit_id_args(ids[1].get<std::string>()));
    // A snippet of the user's own, which the unload has to leave in place.
    ok("snippets_create", R"({"input":{"name":"Mine","command":"uptime"}})");
    unload(first);
    const auto snippets = ok("snippets_list", "{}");
    ASSERT_EQ(snippets.size(), 1u);
    EXPECT_EQ(snippets[0]["name"], "Mine");
    EXPECT_EQ(json::write(ok("toolkit_prompts_list", "{}")),
              R"([{"toolkitId":"b","promptId":"b1","label":"B one","text":"third"}])");
    // The row is gone after the first unload, so repeating it answers not found instead of
    // succeeding quietly.
    EXPECT_EQ(rejected("toolkit_unload", toolkit_id_args(first["id"].get<std::string>())),
              error_record("NOT_FOUND", "Toolkit was not found."));
}

TEST_F(ToolkitCommandsTest, SampleLoadsFromBesideTheResourceRoot) {
    // Asked before the folder exists. Later in the test the same command succeeds with nothing
    // changed but the files.
    EXPECT_EQ(rejected("toolkit_load_sample", "{}"),
              error_record("VALIDATION", "Bundled sample-linux toolkit is missing from the install."));
    // Written next to root, not inside it, which is where root/../toolkits leads.
    toolkit_folder("toolkits/sample-linux", R"({"id":"sample-linux","name":"Sample","version":"1","author":"",
        "permissions":{"snippets":true},"contributes":{"snippets":[{"id":"s","name":"Disk","command":"df -h"}]}})");
    const auto sample = ok("toolkit_load_sample", "{}");
    // The stored path keeps its ".." step; it is not normalized.
    EXPECT_EQ(sample["sourcePath"], (m_dir.path() / "root" / "../toolkits/sample-linux").string());
    // The sample passes the same installed check as an ordinary load, so a second call is refused
    // and the counts below stay at one.
    EXPECT_EQ(rejected("toolkit_load_sample", "{}"), error_record("VALIDATION", already_installed));
    EXPECT_EQ(installed_count(), 1u);
    EXPECT_EQ(snippet_count(), 1u);
}

TEST_F(ToolkitCommandsTest, OneUndecodableRowStopsListingsAndLoads) {
    // Inserts a row directly, past the checks of a load. The signature argument is spliced in as
    // an SQL expression, so a text brings its own quotes and NULL stays a real null.
    const auto plant = [&](const std::string& id, const std::string& permissions, const std::string& snippet_ids,
                           const std::string& signature, std::int64_t updated_at) {
        m_db.execute("INSERT INTO ai_toolkit_installs (id, manifest_id, name, version, source_path, manifest_json, "
                     "permissions_json, contributes_json, snippet_ids_json, enabled, signature, loaded_at, created_at, "
                     "updated_at) VALUES ('" + id + "', 'm-" + id + "', 'N', '1', '/p', '{}', '" + permissions +
                     "', '{}', '" + snippet_ids + "', 1, " + signature + ", 1, 1, " + std::to_string(updated_at) + ")");
    };
    // Odd but readable: empty permissions become five false flags, empty contributions become
    // three empty lists, and an object where the snippet ids belong is read as an empty list. The
    // blank signature is kept as text, yet the status is unsigned.
    plant("odd", "{}", "{}", "'  '", 2);
    EXPECT_EQ(json::write(ok("toolkits_list", "{}")),
              R"([{"id":"odd","manifestId":"m-odd","name":"N","version":"1","sourcePath":"/p",)"
              R"("permissions":{"snippets":false,"prompts":false,"tools":false,"network":false,"mcpRecipes":false},)"
              R"("contributes":{"snippets":[],"prompts":[],"tools":[]},"snippetIds":[],"enabled":true,)"
              R"("signature":"  ","signatureStatus":"unsigned","loadedAt":1,"createdAt":1,"updatedAt":2}])");

    // The text "yes" where a boolean belongs makes this row undecodable. The readable row beside
    // it does not help: the listings refuse as a whole.
    plant("bad", R"({"snippets":"yes"})", "[]", "NULL", 1);
    const auto refusal = error_record("VALIDATION", "Stored toolkit permissions are invalid.");
    EXPECT_EQ(rejected("toolkits_list", "{}"), refusal);
    EXPECT_EQ(rejected("toolkit_prompts_list", "{}"), refusal);
    // A load of an unrelated toolkit fails as well, and before its import, as the snippet count of
    // zero below confirms.
    EXPECT_EQ(load_refused(toolkit_folder("net", net_tools_manifest)), refusal);
    // The unload has to decode the row first, so the bad row cannot be removed this way.
    EXPECT_EQ(rejected("toolkit_unload", toolkit_id_args("bad")), refusal);
    EXPECT_EQ(snippet_count(), 0u);
}

TEST_F(ToolkitCommandsTest, OverlappingLoadsOfOneToolkitStoreOneRow) {
    // The forty entries share the snippet id "s". All are imported, so a repeated snippet id
    // within a manifest is no reason for refusal.
    std::string snippets;
    for (int i = 0; i < 40; ++i)
        snippets += std::string(i ? "," : "") + R"({"id":"s","name":"Snippet )" + std::to_string(i) + R"(","command":"true"})";
    const auto folder = toolkit_folder("busy", R"({"id":"busy","name":"B","version":"1","author":"",
        "permissions":{"snippets":true},"contributes":{"snippets":[)" + snippets + "]}}");

    std::promise<commands::Reply> first_answer;
    std::promise<commands::Reply> second_answer;
    // Both loads are dispatched before either answer is awaited, which lets them overlap. The
    // assertion stops the test on a failed dispatch, where waiting for the answer could otherwise
    // hang.
    for (auto* answer : {&first_answer, &second_answer})
        ASSERT_TRUE(app::dispatch(m_app, app::Invoke{"toolkit_load", json::parse(toolkit_path_args(folder)).value(),
                                                     [answer](commands::Reply reply) { answer->set_value(std::move(reply)); }}));
    // Waiting for both answers also keeps the promises alive until both callbacks have set them.
    const auto first = first_answer.get_future().get();
    const auto second = second_answer.get_future().get();
    // Exactly one load must succeed, but which one is left open; the refused reply is then picked
    // out for the message check.
    EXPECT_NE(first.ok, second.ok);
    EXPECT_EQ(json::write((first.ok ? second : first).value), error_record("VALIDATION", already_installed));
    EXPECT_EQ(installed_count(), 1u);
    // Forty and not eighty: the refused load left no snippets behind.
    EXPECT_EQ(snippet_count(), 40u);
}

} // namespace
