// The installed-toolkit store: the row decoder's leniency and refusals, and which stored toolkits
// offer their prompts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/toolkit/store.h"
#include "support/database.h"

namespace {

namespace store = services::toolkit::store;

// A row that decodes without error. Each case overwrites only the columns it is about, so a
// refusal can be traced to that change.
store::ToolkitColumns stored_columns() {
    return store::ToolkitColumns{
        .id = "row",
        .manifest_id = "m",
        .name = "N",
        .version = "1",
        .source_path = "/p",
        .permissions_json = "{}",
        .contributes_json = "{}",
        .snippet_ids_json = "[]",
        .signature = std::nullopt,
        .enabled = 1,
        .loaded_at = 1,
        .created_at = 1,
        .updated_at = 1,
    };
}

TEST(ToolkitStoreTest, RowDecoderRefusesWrongShapesAndReadsTheRestLeniently) {
    struct Refusal {
        std::string permissions;
        std::string contributes;
        std::string message;
    };
    // The wrong shapes are a string for a flag, an array for an object, a prompt without the mode
    // that the prompts in the next test have, and null for a list. A null list differs from a
    // missing one: the plain "{}" of the base row is accepted. The last row has both columns
    // wrong, and its message shows which one is reported.
    const Refusal refusals[] = {
        {R"({"snippets":"yes"})", "{}", "Stored toolkit permissions are invalid."},
        {"[]", "{}", "Stored toolkit permissions are invalid."},
        {"{}", R"({"prompts":[{"id":"p","label":"L","text":"T"}]})", "Stored toolkit contributions are invalid."},
        {"{}", R"({"snippets":null})", "Stored toolkit contributions are invalid."},
        // The permissions are read first.
        {"null", "null", "Stored toolkit permissions are invalid."},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.permissions + " " + refusal.contributes);
        auto columns = stored_columns();
        columns.permissions_json = refusal.permissions;
        columns.contributes_json = refusal.contributes;
        const auto decoded = store::decode_row(columns);
        // Stops the whole test if the row decodes, because the error may only be read when there
        // is one.
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().code, "VALIDATION");
        EXPECT_EQ(decoded.error().message, refusal.message);
    }

    // Unlike the two columns above, snippet ids that aren't a list of strings don't fail the row;
    // they are read as an empty list.
    for (const char* snippet_ids : {"{}", "[1]", R"("s")", "null"}) {
        SCOPED_TRACE(snippet_ids);
        auto columns = stored_columns();
        columns.snippet_ids_json = snippet_ids;
        EXPECT_EQ(store::decode_row(columns).value().snippet_ids, std::vector<std::string>{});
    }

    struct Signature {
        std::optional<std::string> stored;
        std::string status;
    };
    // The status is judged by whether anything but white space is stored, the no-break space C2 A0
    // included, while the stored text comes back untouched: " x " keeps its spaces. The decoder
    // gets only the columns and no key, so the most it can report is a signature that is present
    // but unverified.
    const Signature signatures[] = {
        {std::nullopt, "unsigned"}, {"", "unsigned"}, {"  ", "unsigned"}, {"\xC2\xA0\n", "unsigned"},
        {" x ", "present_unverified"},
    };
    for (const auto& signature : signatures) {
        // Prints an unset value as NULL, which keeps it apart from the empty string in a failure
        // message.
        SCOPED_TRACE(signature.stored.value_or("NULL"));
        auto columns = stored_columns();
        columns.signature = signature.stored;
        const auto decoded = store::decode_row(columns).value();
        EXPECT_EQ(decoded.signature, signature.stored);
        EXPECT_EQ(decoded.signature_status, signature.status);
    }

    // Any integer other than 0 means enabled, so 2 and -1 count as well as 1.
    for (const std::int64_t enabled : {0, 1, 2, -1}) {
        auto columns = stored_columns();
        columns.enabled = enabled;
        EXPECT_EQ(store::decode_row(columns).value().enabled, enabled != 0) << enabled;
    }
}

TEST(ToolkitStoreTest, PromptsComeFromEnabledToolkitsWithThePromptsPermission) {
    test_support::TestDatabase db;
    const std::string prompts = R"({"prompts":[{"id":"p1","label":"L1","mode":"ask","text":"T1"},)"
                                R"({"id":"p2","label":"L2","mode":"plan","text":"T2"}]})";
    // Every planted row contributes the same two prompts, so only permission and enabled flag
    // decide what is offered. The flag is set by a separate UPDATE, as the inserted row is given
    // none here. The id is copied into the row rather than moved because that UPDATE still needs
    // it.
    const auto plant = [&](std::string id, std::string permissions, std::int64_t enabled, std::int64_t updated_at) {
        auto inserted = runtime::block_on(store::insert_toolkit(db.pool(), store::NewToolkitRow{
            .id = id, .manifest_id = "m-" + id, .name = "N", .version = "1", .source_path = "/p",
            .manifest_json = "{}", .permissions_json = std::move(permissions), .contributes_json = prompts,
            .snippet_ids_json = "[]", .signature = std::nullopt,
            .loaded_at = updated_at, .created_at = updated_at, .updated_at = updated_at}));
        // Inside a lambda, ASSERT leaves only the lambda; the test itself goes on and fails again
        // at the comparisons below.
        ASSERT_TRUE(inserted) << inserted.error().message;
        db.execute("UPDATE ai_toolkit_installs SET enabled = " + std::to_string(enabled) + " WHERE id = '" + id + "'");
    };
    // Two rows fail on one condition each: "no-permission" is enabled but may not offer prompts,
    // and "disabled" may but is switched off.
    plant("older", R"({"prompts":true})", 1, 10);
    plant("no-permission", R"({"snippets":true})", 1, 20);
    plant("disabled", R"({"prompts":true})", 0, 30);
    plant("newer", R"({"prompts":true,"tools":true})", 1, 40);

    const auto entries = runtime::block_on(store::list_toolkit_prompts(db.pool())).value();
    // The row with time 40 comes before the one with 10, and prompts within a toolkit keep their
    // stored order. Entries carry the manifest id with its "m-" prefix, not the row id, and leave
    // out the mode.
    const std::vector<store::ToolkitPromptEntry> expected = {
        {"m-newer", "p1", "L1", "T1"},
        {"m-newer", "p2", "L2", "T2"},
        {"m-older", "p1", "L1", "T1"},
        {"m-older", "p2", "L2", "T2"},
    };
    EXPECT_EQ(entries, expected);

    // Unloading answers the row's snippet ids once; the row is gone after it.
    db.execute(R"(UPDATE ai_toolkit_installs SET snippet_ids_json = '["snippet_2","snippet_1"]' WHERE id = 'older')");
    // Unloading goes by the row id. The ids come back in stored order, with snippet_2 first, so a
    // sorted result would fail here.
    EXPECT_EQ(runtime::block_on(store::unload_toolkit(db.pool(), "older")).value(),
              (std::vector<std::string>{"snippet_2", "snippet_1"}));
    const auto again = runtime::block_on(store::unload_toolkit(db.pool(), "older"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Toolkit was not found.");
    // Four rows were planted and one unloaded. The remaining three include the disabled one and
    // the one without the prompts permission, which the prompt list leaves out.
    EXPECT_EQ(runtime::block_on(store::list_installed_toolkits(db.pool())).value().size(), 3u);
}

} // namespace
