// The assistant settings row: first read, lenient config reading, saves, the write lock, and the
// page's settings change: its reader, its merge into the stored settings and its save.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/store/store_settings.h"
#include "storage/database.h"
#include "support/database.h"
#include "json/json.h"

namespace {

namespace store = services::ai::store;

// Sets the database's clock to the time, or to a failure when there is none.
void set_clock(test_support::TestDatabase& db, std::optional<std::int64_t> seconds) {
    // An empty optional stands for a clock that fails, not for time zero. The tests still expect a
    // stamp of 0 in that case, by way of `value_or(0)`.
    if (seconds)
        db.clock().set(*seconds);
    else
        db.clock().fail();
}

// Every row of the table as "id|enabled|provider|model|local|preview|redaction|config|updated_at".
std::vector<std::string> settings_rows(const test_support::TestDatabase& db) {
    auto lease = db.pool()->acquire().value();
    // In SQLite, joining NULL with `||` makes the whole result NULL, so the two columns that can
    // be NULL go through IFNULL. Without it, one unset provider would wipe out the text of the
    // entire row.
    auto select = lease
                      ->prepare("SELECT id || '|' || enabled || '|' || IFNULL(default_provider, 'NULL') || '|' || "
                                "IFNULL(default_model, 'NULL') || '|' || local_only || '|' || preview_context || "
                                "'|' || redaction_mode || '|' || config || '|' || updated_at FROM ai_settings")
                      .value();
    std::vector<std::string> out;
    // `step` gives true while there is a row. Each one is collected, so a second settings row
    // would make the comparisons with a one-element vector fail.
    while (select.step().value())
        out.push_back(select.column_text(0));
    return out;
}

// Puts a config text in the row as it is, valid JSON or not.
void store_config(const test_support::TestDatabase& db, const std::string& text) {
    auto lease = db.pool()->acquire().value();
    auto check_off = lease->prepare("PRAGMA ignore_check_constraints = ON").value();
    ASSERT_TRUE(check_off.run().has_value());
    // The columns left out take the table's defaults, which read back as "0|NULL|NULL|0|1|strict".
    // The stamp 5 is a fixed mark by which the tests can tell an untouched row from a rewritten
    // one.
    auto insert = lease->prepare("INSERT INTO ai_settings (id, config, updated_at) VALUES ('default', ?, 5)").value();
    insert.bind(1, text);
    ASSERT_TRUE(insert.run().has_value());
    auto check_on = lease->prepare("PRAGMA ignore_check_constraints = OFF").value();
    ASSERT_TRUE(check_on.run().has_value());
}

// Encodes a record the way the JSON layer does and gives the text, so a comparison also covers key
// names, key order and how unset values are written.
std::string json_of(const store::AiSettings& settings) {
    return json::write(json::encode(settings));
}

TEST(AiSettingsStoreTest, FirstReadInsertsTheDefaultRowAndLaterReadsReturnIt) {
    for (std::optional<std::int64_t> clock : {std::optional<std::int64_t>(1700000000), std::optional<std::int64_t>()}) {
        SCOPED_TRACE(clock ? "clock works" : "clock fails");
        test_support::TestDatabase db;
        // The stamp expected in both rounds: 1700000000 with a working clock, 0 with a failing
        // one.
        const std::int64_t stamp = clock.value_or(0);
        {
            set_clock(db, clock);
            auto first = runtime::block_on(store::get_settings(db.pool()));
            ASSERT_TRUE(first.has_value()) << first.error().message;
            // The answer carries every config key with its default value, and the unset provider
            // and model appear as null rather than being left out.
            EXPECT_EQ(json_of(*first),
                      "{\"id\":\"default\",\"enabled\":false,\"defaultProvider\":null,\"defaultModel\":null,"
                      "\"localOnly\":false,\"previewContext\":true,\"redactionMode\":\"strict\",\"config\":{"
                      "\"providerModels\":{},\"includeHostNotes\":false,\"contextCharBudget\":16000,\"modeModels\":{},"
                      "\"openaiCompatibleBaseUrl\":\"\",\"openaiCompatibleModel\":\"local\","
                      "\"autoContinueAfterPlan\":true},\"updatedAt\":" +
                          std::to_string(stamp) + "}");
        }
        // The row itself holds just `{}` as its config. The defaults in the answer above are
        // filled in while reading and are not written to the table.
        EXPECT_EQ(settings_rows(db),
                  std::vector<std::string>{"default|0|NULL|NULL|0|1|strict|{}|" + std::to_string(stamp)});
        // With the clock moved to 42, a second read that inserted or restamped the row would
        // answer 42 instead of the first stamp.
        set_clock(db, 42);
        auto second = runtime::block_on(store::get_settings(db.pool()));
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(second->updated_at, stamp);
    }
}

TEST(AiSettingsStoreTest, ConcurrentFirstReadsAllAnswerTheOneRow) {
    // Being static and constexpr, the count can be used inside the lambdas below without a
    // capture.
    static constexpr int readers = 20;
    // The race is only sometimes hit by one round; several fresh databases make a miss unlikely.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        test_support::TestDatabase db;
        // The lambda captures nothing and takes the pool by value. Parameters are copied into the
        // coroutine's frame, so the pool stays alive across every suspension, whereas captures
        // would live in the lambda object and not in the frame.
        auto read_all = [](std::shared_ptr<storage::Pool> shared) -> runtime::Task<std::vector<std::string>> {
            // There is room for one answer per reader, and each reader sends once, so `try_send`
            // does not meet a full channel.
            runtime::Channel<std::string> answers(readers);
            auto one = [](std::shared_ptr<storage::Pool> pool,
                          runtime::Channel<std::string>& out) -> runtime::Task<void> {
                auto read = co_await store::get_settings(pool);
                // An error is sent as text in place of the id. It then shows up in the comparison
                // with "default" instead of leaving the receiver waiting for an answer.
                out.try_send(read ? read->id : std::string(read.error().code) + ": " + read.error().message);
            };
            for (int i = 0; i < readers; ++i)
                runtime::spawn(one(shared, answers));
            // Receives as many answers as there are readers before returning. The spawned tasks
            // hold a reference to `answers`, which lives in this coroutine's frame, so it has to
            // outlast their sends.
            std::vector<std::string> out;
            for (int i = 0; i < readers; ++i)
                out.push_back((co_await answers.receive()).value_or("no answer"));
            co_return out;
        };
        // All twenty readers must succeed, including those that lost the race to insert the row,
        // and a single row must remain.
        EXPECT_EQ(runtime::block_on(read_all(db.pool())), std::vector<std::string>(readers, "default"));
        EXPECT_EQ(settings_rows(db).size(), 1u);
    }
}

TEST(AiSettingsStoreTest, StoredConfigIsReadWholeOrReplacedWholeByTheDefaults) {
    // The expected result of the array form with three values: they fill the first three fields in
    // order and the other fields keep their defaults.
    store::AiSettingsConfig three_keys;
    three_keys.provider_models = {{"openai", {"m1"}}};
    three_keys.include_host_notes = true;
    three_keys.context_char_budget = 5000;
    store::AiSettingsConfig host_notes;
    host_notes.include_host_notes = true;
    store::AiSettingsConfig every_key;
    // A provider with an empty model list is kept as an entry, not dropped.
    every_key.provider_models = {{"anthropic", {}}, {"openai", {"a", "b"}}};
    every_key.include_host_notes = true;
    // The largest value an unsigned 32-bit field can hold. One more, 4294967296, is among the
    // refused cases below.
    every_key.context_char_budget = 4294967295u;
    every_key.mode_models = {{"fix", "gpt-4o"}};
    every_key.openai_compatible_base_url = "http://127.0.0.1:8080";
    // Reading keeps an empty model name as it is. Replacing a blank name with "local" happens when
    // a settings update is merged, not here.
    every_key.openai_compatible_model = "";
    every_key.auto_continue_after_plan = false;
    const store::AiSettingsConfig defaults;
    struct Case {
        std::string stored;
        store::AiSettingsConfig expected;
    };
    // Missing and unknown keys are harmless, and so are key order and outer spaces. Anything else
    // wrong costs the whole config: in `{"includeHostNotes":true,"contextCharBudget":-1}` the
    // valid first key is lost too. The array with eight values fails because the config has seven
    // fields, while the one with three is accepted.
    const Case cases[] = {
        {"{}", defaults},
        {"[{\"openai\":[\"m1\"]},true,5000]", three_keys},
        {"{\"foo\":1,\"includeHostNotes\":true}", host_notes},
        {" {\"autoContinueAfterPlan\":false,\"openaiCompatibleModel\":\"\",\"openaiCompatibleBaseUrl\":"
         "\"http://127.0.0.1:8080\",\"modeModels\":{\"fix\":\"gpt-4o\"},\"contextCharBudget\":4294967295,"
         "\"includeHostNotes\":true,\"providerModels\":{\"openai\":[\"a\",\"b\"],\"anthropic\":[]}} ",
         every_key},
        // One bad value, a repeated key, a wrong shape or a broken text loses every key.
        {"{\"includeHostNotes\":true,\"contextCharBudget\":-1}", defaults},
        {"{\"includeHostNotes\":true,\"contextCharBudget\":1.5}", defaults},
        {"{\"includeHostNotes\":true,\"contextCharBudget\":4294967296}", defaults},
        {"{\"contextCharBudget\":5000,\"includeHostNotes\":null}", defaults},
        {"{\"includeHostNotes\":true,\"modeModels\":{\"ask\":1}}", defaults},
        {"{\"includeHostNotes\":true,\"providerModels\":{\"openai\":\"m1\"}}", defaults},
        {"{\"includeHostNotes\":true,\"includeHostNotes\":false}", defaults},
        {"[{},true,5000,{},\"\",\"local\",true,true]", defaults},
        {"\"x\"", defaults},
        {"{} {}", defaults},
        {"{\"includeHostNotes\":true", defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        test_support::TestDatabase db;
        // The text goes in by direct SQL because saving through the store would encode a
        // well-formed config.
        store_config(db, c.stored);
        auto read = runtime::block_on(store::get_settings(db.pool()));
        // Even a broken config text gives a successful read. The fault is visible just in the
        // config falling back to its defaults.
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(read->config, c.expected);
        // Reading never rewrites the stored text.
        EXPECT_EQ(settings_rows(db), std::vector<std::string>{"default|0|NULL|NULL|0|1|strict|" + c.stored + "|5"});
    }
}

TEST(AiSettingsStoreTest, SaveWritesEveryColumnIntoTheDefaultRowWhateverTheRecordsId) {
    for (bool row_exists : {true, false}) {
        for (std::optional<std::int64_t> clock : {std::optional<std::int64_t>(900), std::optional<std::int64_t>()}) {
            SCOPED_TRACE(std::string(row_exists ? "row exists" : "no row") +
                         (clock ? ", clock works" : ", clock fails"));
            test_support::TestDatabase db;
            // The existing row holds an unknown key, `foo`, which must be gone after the save,
            // since the config is written anew from the record. Without a row, the save has to
            // create one.
            if (row_exists)
                store_config(db, "{\"foo\":1,\"includeHostNotes\":true}");
            set_clock(db, clock);
            store::AiSettings record;
            // The id is ignored for choosing the row: the save lands in 'default', while the
            // answered record still carries "other".
            record.id = "other";
            record.enabled = true;
            record.default_provider = "openai";
            record.local_only = true;
            record.preview_context = false;
            // An empty redaction mode is stored as it is and not replaced by "strict".
            record.redaction_mode = "";
            record.config.include_host_notes = true;
            record.config.mode_models = {{"ask", "gpt-4o"}};
            // A stamp that the save must replace with its own, either 900 or 0.
            record.updated_at = 12;
            auto saved = runtime::block_on(store::update_settings(db.pool(), record));
            ASSERT_TRUE(saved.has_value()) << saved.error().message;
            const std::int64_t stamp = clock.value_or(0);
            record.updated_at = stamp;
            EXPECT_EQ(*saved, record);
            // The unset model is stored as NULL, and the config is written with all seven keys,
            // including those that hold defaults. Compare the first read, which stores just `{}`.
            EXPECT_EQ(
                settings_rows(db),
                std::vector<std::string>{"default|1|openai|NULL|1|0||{\"providerModels\":{},\"includeHostNotes\":true,"
                                         "\"contextCharBudget\":16000,\"modeModels\":{\"ask\":\"gpt-4o\"},"
                                         "\"openaiCompatibleBaseUrl\":\"\",\"openaiCompatibleModel\":\"local\","
                                         "\"autoContinueAfterPlan\":true}|" +
                                         std::to_string(stamp)});
        }
    }
}

TEST(AiSettingsStoreTest, ConcurrentModificationsKeepEveryChange) {
    static constexpr int writers = 20;
    test_support::TestDatabase db;
    auto modify_all = [](std::shared_ptr<storage::Pool> shared) -> runtime::Task<int> {
        runtime::Channel<int> done(writers);
        auto one = [](std::shared_ptr<storage::Pool> pool, int index,
                      runtime::Channel<int>& out) -> runtime::Task<void> {
            // Each writer adds a key of its own, so the changes do not overlap. If two writers
            // started from the same stored map, the later save would drop the other's key and the
            // final count would fall below twenty. The index is captured by value because the
            // callback is handed on to another coroutine.
            auto add_provider = [index](store::AiSettings& settings) {
                settings.config.provider_models["provider" + std::to_string(index)] = {"model"};
            };
            auto saved = co_await store::modify_settings(pool, std::move(add_provider));
            // Reports success as 1 and failure as 0, so the sum received equals the number of
            // writers that saved.
            out.try_send(saved ? 1 : 0);
        };
        for (int i = 0; i < writers; ++i)
            runtime::spawn(one(shared, i, done));
        int succeeded = 0;
        for (int i = 0; i < writers; ++i)
            succeeded += (co_await done.receive()).value_or(0);
        co_return succeeded;
    };
    // Both checks are needed: the first shows that every writer reported success, the second that
    // no reported change was lost afterwards. The table has no settings row at the start, so the
    // first modification also has to cope with that.
    EXPECT_EQ(runtime::block_on(modify_all(db.pool())), writers);
    auto stored = runtime::block_on(store::get_settings(db.pool()));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->config.provider_models.size(), static_cast<std::size_t>(writers));
}

// The stored record that the merge cases start from. Most values differ from the defaults, so a
// field that was reset by mistake does not look like one that was kept.
store::AiSettings settings_before_update() {
    store::AiSettings stored;
    stored.enabled = false;
    stored.default_provider = "anthropic";
    stored.default_model = "claude";
    stored.local_only = true;
    stored.preview_context = false;
    stored.redaction_mode = "strict";
    stored.config.provider_models = {{"openai", {"gpt-4o", "o3"}}};
    stored.config.include_host_notes = true;
    stored.config.context_char_budget = 9000;
    stored.config.mode_models = {{"explain", "o3"}};
    stored.config.openai_compatible_base_url = "http://127.0.0.1:8080";
    stored.config.openai_compatible_model = "llama";
    stored.config.auto_continue_after_plan = false;
    // The merge keeps this stamp. A new one is set when the merged record is saved.
    stored.updated_at = 77;
    return stored;
}

TEST(AiSettingsUpdateTest, MergeAppliesEachKeyAndKeepsWhatTheRecordCannotChange) {
    struct Case {
        std::string input;
        // Turns the stored record into the expected one, so a case names just the fields that
        // change and the comparison proves that the rest were kept.
        std::function<void(store::AiSettings&)> expect;
    };
    // These three booleans are the keys an update must have. Each is the opposite of the stored
    // value, so the change is visible in every object case.
    const char* const required = R"("enabled":true,"localOnly":false,"previewContext":true)";
    auto with = [&](std::string extra) { return "{" + std::string(required) + extra + "}"; };
    // Provider and model are reset here because leaving them out clears them, and so does null.
    // The other optional keys behave differently: missing or null keeps the stored value.
    auto switches = [](store::AiSettings& s) {
        s.enabled = true;
        s.local_only = false;
        s.preview_context = true;
        s.default_provider.reset();
        s.default_model.reset();
    };
    const Case cases[] = {
        // Only the three required keys: provider and model cleared, everything else kept.
        {with(""), switches},
        {with(R"(,"defaultProvider":"  openai ","contextCharBudget":100,"modeModels":{"ask":" ","fix":"gpt-4o"},)"
              R"("openaiCompatibleModel":"   ","openaiCompatibleBaseUrl":"  ","providerModels":{},)"
              R"("autoContinueAfterPlan":true,"id":"x","updatedAt":1)"),
         [&](store::AiSettings& s) {
             // Values are trimmed and a blank one falls back: the model to "local", the URL to
             // empty, and the "ask" mode is dropped from the map. A budget of 100 is raised to the
             // minimum of 4000. `providerModels`, `autoContinueAfterPlan`, `id` and `updatedAt`
             // have no effect, so the stored values stay.
             switches(s);
             s.default_provider = "openai";
             s.config.context_char_budget = 4000;
             s.config.mode_models = {{"fix", "gpt-4o"}};
             s.config.openai_compatible_model = "local";
             s.config.openai_compatible_base_url = "";
         }},
        {with(R"(,"defaultProvider":"\u2003","defaultModel":" gpt 4o ","contextCharBudget":0)"),
         [&](store::AiSettings& s) {
             // The provider consists of one em space, which counts as blank, so it stays cleared.
             // In the model just the outer spaces go and the inner one is kept. A budget of 0 is a
             // given value and is raised to 4000, not treated as missing.
             switches(s);
             s.default_model = "gpt 4o";
             s.config.context_char_budget = 4000;
         }},
        {with(R"(,"contextCharBudget":4000)"),
         [&](store::AiSettings& s) {
             // The minimum itself passes unchanged, and the next case shows the same for 4001.
             switches(s);
             s.config.context_char_budget = 4000;
         }},
        {with(R"(,"contextCharBudget":4001,"redactionMode":"","includeHostNotes":false)"),
         [&](store::AiSettings& s) {
             switches(s);
             s.config.context_char_budget = 4001;
             // An empty text is a given value for the redaction mode and replaces "strict",
             // whereas null keeps it.
             s.redaction_mode = "";
             s.config.include_host_notes = false;
         }},
        {with(R"(,"defaultModel":null,"redactionMode":null,"includeHostNotes":null,"contextCharBudget":null,)"
              R"("modeModels":null,"openaiCompatibleBaseUrl":null,"openaiCompatibleModel":null)"),
         switches},
        {with(R"(,"modeModels":{},"openaiCompatibleBaseUrl":" http://h:1 ","openaiCompatibleModel":" m ")"),
         [&](store::AiSettings& s) {
             // An empty map clears the stored modes, unlike null or a missing key, which leave
             // them alone.
             switches(s);
             s.config.mode_models.clear();
             s.config.openai_compatible_base_url = "http://h:1";
             s.config.openai_compatible_model = "m";
         }},
        // The array form: all eleven values in order.
        {R"([false," p ",null,true,false,"none",false,5000,{"ask":"m"},"u","v"])",
         [](store::AiSettings& s) {
             // The array gives false, true and false for the three switches, which equal the
             // stored values, so they need no line here. The null in third place clears the model.
             s.default_provider = "p";
             s.default_model.reset();
             s.redaction_mode = "none";
             s.config.include_host_notes = false;
             s.config.context_char_budget = 5000;
             s.config.mode_models = {{"ask", "m"}};
             s.config.openai_compatible_base_url = "u";
             s.config.openai_compatible_model = "v";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Each case runs through the reader as well as the merge, so the difference between a
        // missing key, null and a given value is tested from the JSON text onwards.
        auto update = json::decode<store::AiSettingsUpdate>(json::parse(c.input).value());
        ASSERT_TRUE(update.has_value()) << update.error().message;
        store::AiSettings expected = settings_before_update();
        c.expect(expected);
        EXPECT_EQ(store::merge_settings_update(settings_before_update(), *update), expected);
    }
}

TEST(AiSettingsUpdateTest, ReaderRefusesWithTheBridgeMessages) {
    struct Case {
        std::string input;
        std::string message;
    };
    // The messages are compared word for word. A required boolean refuses null, although the
    // optional keys accept it. The budget is checked against the unsigned 32-bit range at both
    // ends, and the array form needs exactly eleven values: ten and twelve are refused with
    // different messages.
    const Case cases[] = {
        {"{}", "missing field `enabled`"},
        {R"({"enabled":true,"localOnly":true})", "missing field `previewContext`"},
        {R"({"enabled":null,"localOnly":true,"previewContext":true})", "invalid type: null, expected a boolean"},
        {R"({"enabled":true,"localOnly":true,"previewContext":true,"contextCharBudget":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"enabled":true,"localOnly":true,"previewContext":true,"contextCharBudget":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"enabled":true,"localOnly":true,"previewContext":true,"modeModels":{"ask":1}})",
         "invalid type: integer `1`, expected a string"},
        {R"([false,null,null,true,false,null,null,null,null,null])",
         "invalid length 10, expected struct AiSettingsUpdate with 11 elements"},
        {R"([false,null,null,true,false,null,null,null,null,null,null,null])",
         "invalid length 12, expected fewer elements in array"},
        {R"("x")", "invalid type: string \"x\", expected struct AiSettingsUpdate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The text itself must parse, so the refusal comes from decoding the value and not from
        // broken JSON.
        auto update = json::decode<store::AiSettingsUpdate>(json::parse(c.input).value());
        ASSERT_FALSE(update.has_value());
        EXPECT_EQ(update.error().message, c.message);
    }
}

TEST(AiSettingsUpdateTest, ApplyingSavesTheMergeUnderTheLockAndAnswersTheSavedRecord) {
    test_support::TestDatabase db;
    // Puts a known record in the row, so the update has something other than defaults to merge
    // into.
    ASSERT_TRUE(runtime::block_on(store::update_settings(db.pool(), settings_before_update())).has_value());
    store::AiSettingsUpdate update;
    update.enabled = true;
    // The spaces and the budget of 10 need the merge's clean-up: "openai" and 4000 must reach the
    // table.
    update.default_provider = " openai ";
    update.context_char_budget = 10;
    // Set after the first save, so a stamp of 2000 can come just from applying the update.
    db.clock().set(2000);
    auto saved = runtime::block_on(store::apply_settings_update(db.pool(), update));
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    // The expected record comes from the merge function, which has its own test above. What is
    // left to prove here is that the merged record is stamped, saved and answered.
    store::AiSettings expected = store::merge_settings_update(settings_before_update(), update);
    expected.updated_at = 2000;
    EXPECT_EQ(*saved, expected);
    // Reading again shows that the answer matches what is in the table, not just what was computed
    // in memory.
    EXPECT_EQ(runtime::block_on(store::get_settings(db.pool())).value(), expected);
}

} // namespace
