// The marketplace commands dispatched in-process through the command table, each test with a
// resource root of its own in a temporary folder: catalogue files read afresh and their refusals,
// entry sources turned into toolkit folders, installs through the toolkit loader and their records.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_harness.h"
#include "commands/app_paths.h"
#include "storage/database.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::error_record;
using test_support::write_file;

// The time the test clock is set to, which makes installedAt predictable. Some expected texts
// below spell the number out and must change with it.
constexpr std::int64_t install_time = 1'700'000'000;
constexpr std::string_view marketplace_already_installed = "This toolkit is already installed. Unload it first to reload.";

// The answer for a file that was read but doesn't hold a valid catalogue. A file that can't be
// read as text gets the other refusal, whether it is absent, a folder or not UTF-8.
const std::string invalid_catalog = error_record("VALIDATION", "Marketplace catalog.json is invalid.");
const std::string missing_catalog =
    error_record("SETUP", "Bundled marketplace catalog.json is missing from the install.");
const std::string entry_not_found = error_record("NOT_FOUND", "Marketplace catalog entry was not found.");

// A loadable manifest with one snippet.
std::string manifest_of(const std::string& id) {
    // The id is pasted in without escaping, so it must be plain text. It also ends the toolkit's
    // name: "net-tools" gives "Toolkit net-tools".
    return R"({"id":")" + id + R"(","name":"Toolkit )" + id +
           R"(","version":"1.0","author":"a",)"
           R"("permissions":{"snippets":true},"contributes":{"snippets":[{"id":"s1","name":"Ports","command":"ss -tlnp"}]}})";
}

// Goes through a JSON record so that any id is escaped properly, including the odd ones tried as
// unknown ids.
std::string catalog_id_args(const std::string& id) {
    json::Record args = json::Record::object();
    args["catalogId"] = id;
    return json::write(args);
}

// The root, the catalogue's folder and the toolkits folder lie side by side in one temporary
// folder. Tests write the files, run the commands and compare three things: the answers, the
// loaded toolkits and the stored install records.
class MarketplaceCommandsTest : public test_support::CommandHarness {
protected:
    MarketplaceCommandsTest() {
        // The root stays empty but must exist: a path such as "root/../toolkits" is resolved by
        // first entering "root", and would fail without it.
        fs::create_directories(root());
        // The lambda captures this fixture, so the registered paths are usable only while the
        // fixture lives.
        m_app.state.add(std::make_shared<commands::AppPaths>(commands::AppPaths{
            .data_directory = [this]() -> std::expected<fs::path, std::string> { return m_dir.path(); },
            .resource_root = root(),
        }));
        m_db.clock().set(install_time);
    }

    // One level below the temporary folder, so that ".." from the root stays inside it.
    fs::path root() const { return m_dir.path() / "root"; }
    fs::path catalog_file() const { return m_dir.path() / "marketplace" / "catalog.json"; }
    // A folder as the install command names it: the root and "../toolkits/<name>", unnormalised.
    std::string bundled_path(const std::string& name) const { return (root() / "../toolkits" / name).string(); }

    // Takes raw text so that tests can also store malformed catalogues; valid ones are easier
    // through write_entries.
    void write_catalog(std::string_view text) { write_file(catalog_file(), text); }
    // A catalogue of one entry per (id, source), in order.
    void write_entries(const std::vector<std::pair<std::string, std::string>>& entries) {
        // Sources are escaped when written, so even a zero byte reaches the command intact.
        // Entries carry no tags, which the catalogue allows.
        json::Record toolkits = json::Record::array();
        for (const auto& [id, source] : entries)
            toolkits.push_back({{"id", id},
                                {"name", "N"},
                                {"description", "d"},
                                {"author", "a"},
                                {"version", "1.0"},
                                {"source", source}});
        write_catalog(json::write(json::Record{{"version", 1}, {"updatedAt", "x"}, {"toolkits", toolkits}}));
    }
    // A toolkit folder under the toolkits folder, holding the manifest of `manifest_id`.
    void toolkit_folder(const std::string& name, const std::string& manifest_id) {
        write_file(m_dir.path() / "toolkits" / name / "manifest.json", manifest_of(manifest_id));
    }

    // The list's reply as JSON text, whether it answered or refused.
    std::string catalog_reply() { return json::write(call("marketplace_catalog_list", "{}").value); }
    json::Record install(const std::string& id) { return ok("marketplace_install", catalog_id_args(id)); }
    std::string install_refused(const std::string& id) { return rejected("marketplace_install", catalog_id_args(id)); }
    json::Record installs() { return ok("marketplace_installs_list", "{}"); }
    // Takes the record that an install answered and unloads by its "id", the loaded toolkit's own,
    // not by the manifest's id.
    void unload(const json::Record& toolkit) {
        json::Record args = json::Record::object();
        args["id"] = toolkit["id"];
        EXPECT_EQ(json::write(ok("toolkit_unload", json::write(args))), "null");
    }
    // Counts toolkits that are loaded now, which can differ from the number of install records:
    // records outlast an unload, and a failed record leaves its toolkit loaded.
    std::size_t installed_count() { return ok("toolkits_list", "{}").size(); }

    // The first column of the first row the query answers.
    std::string query_text(const std::string& sql) {
        // Reads the database directly, past the commands, to check what was stored. The query must
        // yield at least one row, and tests that need several columns join them into one.
        auto lease = m_db.pool()->acquire().value();
        auto select = lease->prepare(sql).value();
        EXPECT_TRUE(select.step().value()) << sql;
        return select.column_text(0);
    }

    test_support::TempDir m_dir;
};

TEST_F(MarketplaceCommandsTest, CatalogueListsItsEntriesAsTheFileHoldsThemNow) {
    // The entry has an unknown key and no tags: the answer drops the first and fills in an empty
    // list for the second.
    write_catalog(R"({"version":1,"updatedAt":"x","toolkits":[{"id":"net-tools","name":"Net tools","description":"d",)"
                  R"("author":"a","version":"1.0","source":"bundled:net-tools","extra":1}]})");
    EXPECT_EQ(catalog_reply(),
              R"([{"id":"net-tools","name":"Net tools","description":"d","author":"a","version":"1.0",)"
              R"("source":"bundled:net-tools","tags":[]}])");

    // Read afresh: the file changed since the last call is what the next one answers. Ids repeat,
    // texts may be empty, the order is the file's, keys are the entry's own and in its order.
    write_catalog(R"({"toolkits":[{"tags":["b","a"],"source":"","version":"","author":"","description":"","name":"",)"
                  R"("id":"z"},{"id":"z","name":"Again","description":"d","author":"a","version":"2","source":"s",)"
                  R"("tags":[]},{"id":"a","name":"A","description":"d","author":"a","version":"1","source":"s"}],)"
                  R"("updatedAt":"","version":7,"extra":{"nested":[1]}})");
    EXPECT_EQ(catalog_reply(),
              R"([{"id":"z","name":"","description":"","author":"","version":"","source":"","tags":["b","a"]},)"
              R"({"id":"z","name":"Again","description":"d","author":"a","version":"2","source":"s","tags":[]},)"
              R"({"id":"a","name":"A","description":"d","author":"a","version":"1","source":"s","tags":[]}])");

    // Nothing of the last good read is kept. With the file gone, and then with a folder in its
    // place, the list is refused as missing.
    fs::remove(catalog_file());
    EXPECT_EQ(catalog_reply(), missing_catalog);
    fs::create_directories(catalog_file());
    EXPECT_EQ(catalog_reply(), missing_catalog);
}

TEST_F(MarketplaceCommandsTest, OneFlawAnywhereRefusesTheWholeCatalogue) {
    // Left without its closing brace so that further keys can be appended; each user adds the
    // brace.
    const std::string entry =
        R"({"id":"n","name":"N","description":"d","author":"a","version":"1.0","source":"bundled:n")";
    // The version is inserted as raw JSON text, which lets the cases pass a quoted number, a
    // negative one or a fraction.
    const auto catalog_of = [](const std::string& version, const std::string& toolkits) {
        return R"({"version":)" + version + R"(,"updatedAt":"x","toolkits":)" + toolkits + "}";
    };
    // The entry with more keys, as one catalogue after a good entry.
    const auto one_bad_entry = [&](const std::string& keys) {
        // The sound entry comes first, so a refusal shows that it is not listed on its own when a
        // later one is flawed.
        return catalog_of("1", "[" + entry + "}," + entry + "," + keys + "}]");
    };
    const std::string good = catalog_of("1", "[" + entry + "}]");
    const std::string good_listed =
        R"([{"id":"n","name":"N","description":"d","author":"a","version":"1.0","source":"bundled:n","tags":[]}])";
    struct Case {
        const char* what;
        std::string file;
        std::string reply;
    };
    // The version must be a whole number that fits 32 unsigned bits: 4294967295 passes and
    // 4294967296 doesn't. A repeated key is a flaw even when the key is unknown, though a single
    // unknown key is ignored. White space around the catalogue is fine, but a byte-order mark or a
    // second value isn't.
    const Case cases[] = {
        {"version as text", catalog_of(R"("1")", "[]"), invalid_catalog},
        {"negative version", catalog_of("-1", "[]"), invalid_catalog},
        {"fractional version", catalog_of("1.5", "[]"), invalid_catalog},
        {"version past 32 bits", catalog_of("4294967296", "[]"), invalid_catalog},
        {"largest version", catalog_of("4294967295", "[]"), "[]"},
        {"no updatedAt", R"({"version":1,"toolkits":[]})", invalid_catalog},
        {"null updatedAt", R"({"version":1,"updatedAt":null,"toolkits":[]})", invalid_catalog},
        {"no toolkits", R"({"version":1,"updatedAt":"x"})", invalid_catalog},
        {"toolkits not a list", catalog_of("1", "{}"), invalid_catalog},
        {"null tags", one_bad_entry(R"("tags":null)"), invalid_catalog},
        {"tag not text", one_bad_entry(R"("tags":["a",1])"), invalid_catalog},
        {"null name",
         catalog_of("1", R"([{"id":"n","name":null,"description":"d","author":"a","version":"1",)"
                         R"("source":"s"}])"),
         invalid_catalog},
        {"no source", catalog_of("1", R"([{"id":"n","name":"N","description":"d","author":"a","version":"1"}])"),
         invalid_catalog},
        {"key twice at the top", R"({"version":1,"version":1,"updatedAt":"x","toolkits":[]})", invalid_catalog},
        {"unknown key twice in an entry", one_bad_entry(R"("x":1,"x":2)"), invalid_catalog},
        {"entry as a list of its values", catalog_of("1", R"([["n","N","d","a","1.0","bundled:n",[]]])"),
         invalid_catalog},
        {"catalogue as a list of its values", R"([1,"x",[]])", invalid_catalog},
        {"trailing text", good + " x", invalid_catalog},
        {"a second value", good + "{}", invalid_catalog},
        {"byte-order mark", "\xEF\xBB\xBF" + good, invalid_catalog},
        {"empty file", "", invalid_catalog},
        {"white space around", " \n" + good + "\n\t \r\n", good_listed},
        {"bytes that are not UTF-8", catalog_of("1", "[" + entry + R"(,"tags":[")" + "\xFF" + R"("]}])"),
         missing_catalog},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same file, which works because every call reads it again.
        write_catalog(c.file);
        EXPECT_EQ(catalog_reply(), c.reply);
    }
}

TEST_F(MarketplaceCommandsTest, OnlyANamedFolderBesideTheRootIsInstalled) {
    toolkit_folder("net-tools", "net-tools");
    // A regular file where a toolkit folder would be; it must be refused just like a name that
    // doesn't exist.
    write_file(m_dir.path() / "toolkits" / "plain", "not a folder");
    // A link to the real folder, used further down to show that links are followed but not
    // resolved in the recorded path.
    fs::create_directory_symlink(m_dir.path() / "toolkits" / "net-tools", m_dir.path() / "toolkits" / "linked");
    // This refusal is for a source that doesn't start with exactly "bundled:" after trimming,
    // upper case included. The next one is for a name that is empty or holds "..", a slash or a
    // backslash.
    const std::string only_bundled = error_record("VALIDATION", "Only bundled toolkit sources are supported.");
    const std::string invalid_source = error_record("VALIDATION", "Invalid bundled toolkit source.");
    // Names are quoted back unchanged, so the expected text keeps a leading space or a zero byte.
    const auto not_found = [](const std::string& name) {
        return error_record("VALIDATION", "Bundled toolkit '" + name + "' was not found.");
    };
    struct Refused {
        std::string source;
        std::string reply;
    };
    // Trimming applies to the whole source and not to the name: "  bundled:   " shrinks to an
    // empty name, while "bundled: net-tools" keeps its inner space and is looked up with it. The
    // zero-byte strings need explicit lengths, 8 + 9 + 2 = 19 and 9 + 2 = 11, since the
    // constructor would otherwise stop at the zero.
    const Refused refused[] = {
        {"Bundled:net-tools", only_bundled},
        {"/opt/x", only_bundled},
        {"file:///opt/x", only_bundled},
        {"bundled", only_bundled},
        {"bundled:", invalid_source},
        {"  bundled:   ", invalid_source},
        {"bundled:..", invalid_source},
        {"bundled:a..b", invalid_source},
        {"bundled:a/b", invalid_source},
        {"bundled:/net-tools", invalid_source},
        {"bundled:a\\b", invalid_source},
        {"bundled:nope", not_found("nope")},
        {"bundled: net-tools", not_found(" net-tools")},
        {"bundled:plain", not_found("plain")},
        // Cut short at the byte this would name the toolkit's folder.
        {std::string("bundled:net-tools\0x", 19), not_found(std::string("net-tools\0x", 11))},
        // The toolkits folder itself, which holds no manifest: the loader's refusal.
        {"bundled:.", error_record("VALIDATION", "manifest.json was not found in the toolkit directory.")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.source);
        // The id stays "t" and only the source differs, so the entry is always found and the
        // refusal comes from its source.
        write_entries({{"t", c.source}});
        EXPECT_EQ(install_refused("t"), c.reply);
    }
    // After all the refusals nothing has been recorded or loaded, even for the case that got as
    // far as the loader.
    EXPECT_EQ(json::write(installs()), "[]");
    EXPECT_EQ(installed_count(), 0u);

    // Unicode white space around the source goes; the folder is named as it stands, links followed.
    const std::pair<std::string, std::string> installed[] = {
        {"  bundled:net-tools  ", "net-tools"},
        {"\u00A0\tbundled:net-tools\u2003\n", "net-tools"},
        {"bundled:linked", "linked"},
    };
    for (const auto& [source, folder] : installed) {
        SCOPED_TRACE(source);
        write_entries({{"t", source}});
        const auto toolkit = install("t");
        EXPECT_EQ(toolkit["manifestId"], "net-tools");
        // The path is the root joined with "../toolkits" and the name, neither normalised nor
        // resolved: the link gives a path ending in "linked", not "net-tools".
        EXPECT_EQ(toolkit["sourcePath"], bundled_path(folder));
        // Records of earlier rounds remain, and the clock stands still in this loop, so the latest
        // install must be listed first even among equal times.
        EXPECT_EQ(installs()[0]["sourcePath"], bundled_path(folder));
        // All three sources lead to the same manifest id, so the next round would be refused as
        // already installed if this one stayed loaded.
        unload(toolkit);
    }
}

TEST_F(MarketplaceCommandsTest, AnInstallLoadsTheEntryAndRecordsItOnce) {
    toolkit_folder("net-tools", "net-tools");
    // The folder is there but the catalogue isn't: an install depends on the catalogue and never
    // goes by the folder alone.
    EXPECT_EQ(install_refused("net-tools"), missing_catalog);
    write_entries({{"net-tools", "bundled:net-tools"}});
    EXPECT_EQ(json::write(installs()), "[]");

    const auto toolkit = install("net-tools");
    const auto toolkit_id = toolkit["id"].get<std::string>();
    EXPECT_EQ(toolkit["manifestId"], "net-tools");
    EXPECT_EQ(toolkit["name"], "Toolkit net-tools");
    EXPECT_EQ(toolkit["sourcePath"], bundled_path("net-tools"));
    // The install answers the very record that the toolkit list gives, key for key.
    EXPECT_EQ(json::write(ok("toolkits_list", "{}")), "[" + json::write(toolkit) + "]");
    const auto snippets = ok("snippets_list", "{}");
    ASSERT_EQ(snippets.size(), 1u);
    // Loading also brought in the manifest's snippet, tagged with the manifest id rather than the
    // id of the loaded toolkit.
    EXPECT_EQ(json::write(snippets[0]["tags"]), R"(["toolkit:net-tools"])");

    auto listed = installs();
    ASSERT_EQ(listed.size(), 1u);
    const auto record_id = listed[0]["id"].get<std::string>();
    // "mkt-" and a version-4 UUID.
    ASSERT_EQ(record_id.size(), 40u);
    EXPECT_TRUE(record_id.starts_with("mkt-")) << record_id;
    // In a UUID the version digit follows two groups and their dashes, 8 + 1 + 4 + 1 = 14, and the
    // prefix adds 4. The length asserted above makes the index valid.
    EXPECT_EQ(record_id[4 + 14], '4') << record_id;
    // The random id is replaced by a fixed word so that the rest of the record can be compared as
    // one text.
    listed[0]["id"] = "ID";
    EXPECT_EQ(json::write(listed[0]), R"({"id":"ID","catalogId":"net-tools","sourcePath":")" +
                                          bundled_path("net-tools") + R"(","installedToolkitId":")" + toolkit_id +
                                          R"(","installedAt":1700000000})");
    // The stored row must hold the same values that the list answered, the id included.
    EXPECT_EQ(
        query_text("SELECT id || '|' || catalog_id || '|' || source_path || '|' || installed_toolkit_id || '|' || "
                   "installed_at FROM marketplace_installs"),
        record_id + "|net-tools|" + bundled_path("net-tools") + "|" + toolkit_id + "|1700000000");

    // The loader refuses a toolkit that is loaded already, and no record is written for it.
    EXPECT_EQ(install_refused("net-tools"), error_record("VALIDATION", marketplace_already_installed));
    // Ids are matched exactly, without trimming or folding case, unlike the white space around a
    // source.
    for (const char* id : {" net-tools", "net-tools ", "Net-tools", ""}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(install_refused(id), entry_not_found);
    }
    EXPECT_EQ(query_text("SELECT count(*) FROM marketplace_installs"), "1");
    EXPECT_EQ(installed_count(), 1u);

    // Unloading keeps the record; installing again adds a second, listed first.
    unload(toolkit);
    // Moves the clock on by a minute, so the two records can be told apart by their time as well
    // as by id.
    m_db.clock().set(install_time + 60);
    const auto again = install("net-tools");
    listed = installs();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["installedToolkitId"], again["id"]);
    EXPECT_EQ(listed[0]["installedAt"], install_time + 60);
    EXPECT_NE(listed[0]["id"], record_id);
    EXPECT_EQ(listed[1]["id"], record_id);
    // The older record still names the toolkit that was unloaded; a new install doesn't update it.
    EXPECT_EQ(listed[1]["installedToolkitId"], toolkit_id);
    // Two distinct ids in two rows: the second install was added beside the first instead of
    // replacing it.
    EXPECT_EQ(query_text("SELECT count(DISTINCT id) || '|' || count(*) FROM marketplace_installs "
                         "WHERE catalog_id = 'net-tools'"),
              "2|2");
}

TEST_F(MarketplaceCommandsTest, TheFirstEntryOfARepeatedIdIsInstalled) {
    toolkit_folder("first", "first");
    toolkit_folder("second", "second");
    // Both entries are valid and lead to different folders, so the manifest id of the answer tells
    // which one was picked.
    write_entries({{"dup", "bundled:first"}, {"dup", "bundled:second"}});
    EXPECT_EQ(install("dup")["manifestId"], "first");
    EXPECT_EQ(installs()[0]["sourcePath"], bundled_path("first"));
    // The first entry stays the one found, loaded or not.
    EXPECT_EQ(install_refused("dup"), error_record("VALIDATION", marketplace_already_installed));
    // The refused second attempt neither fell through to the other entry nor left a record.
    EXPECT_EQ(installs().size(), 1u);
}

TEST_F(MarketplaceCommandsTest, ARecordThatCannotBeWrittenLeavesTheLoadedToolkit) {
    toolkit_folder("net-tools", "net-tools");
    write_entries({{"net-tools", "bundled:net-tools"}});
    // Makes each insert of a record fail inside the database while the rest, loading included,
    // works as usual.
    m_db.execute("CREATE TRIGGER refuse_installs BEFORE INSERT ON marketplace_installs "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The caller gets the general database message; the trigger's own text is not passed on.
    EXPECT_EQ(install_refused("net-tools"),
              error_record("DATABASE", "The local database operation failed. Please try again."));
    // The toolkit is loaded before its record is written, and a failed write doesn't undo the
    // load: toolkit and snippet stay, without a record.
    EXPECT_EQ(installed_count(), 1u);
    EXPECT_EQ(ok("snippets_list", "{}").size(), 1u);
    EXPECT_EQ(json::write(installs()), "[]");
}

} // namespace
