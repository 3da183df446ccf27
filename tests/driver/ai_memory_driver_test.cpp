// The infrastructure memory commands through harbrek-driver on a real database file with the
// assistant never switched on: the create arguments the page may send and their answers, then
// update, delete, get and list, with the rows read back with SQL.
#include <gtest/gtest.h>

#include "storage/database.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "json/json.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

// Drives the memory commands as the page would and compares mostly whole answer lines, so key
// order, defaults and error wording are all held fixed. Each test has its own driver process and
// data directory, and reads the table through a separate connection to show what was or was not
// written. The first test covers create, with its refusals and accepted forms; the second seeds
// rows with fixed times and runs the other commands on them in turn, so its later checks depend on
// the earlier updates and deletes.
constexpr std::string_view memory_secret_answer =
    R"({"id":1,"err":{"code":"VALIDATION","message":"Memory appears to contain secret material. Remove keys, )"
    R"(tokens, or passwords before saving."}})";
constexpr std::string_view memory_not_found_answer =
    R"({"id":1,"err":{"code":"NOT_FOUND","message":"Memory entry was not found."}})";

std::string memory_repeat(std::string_view part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += part;
    return out;
}

class AiMemoryDriverTest : public ::testing::Test {
protected:
    AiMemoryDriverTest() {
        m_driver = std::make_unique<ChildProcess>(test_support::ChildOptions{
            {HARBREK_DRIVER_BINARY}, {{"XDG_DATA_HOME", m_dir.path().string()}}, {"HARBREK_LOG", "NO_COLOR"}});
        EXPECT_TRUE(m_driver->wait_stderr_containing("local database initialized", 20s));
    }
    ~AiMemoryDriverTest() override {
        m_driver->write_line(R"({"cmd":"__exit"})");
        EXPECT_EQ(m_driver->wait_exit(10s).value_or(-1), 0);
    }

    // The arguments go in as raw JSON text and the id is 1 each time, which is why the expected
    // lines begin with that id. Silence for 10 seconds gives "<no answer>", which matches no
    // expected line.
    std::string call(const std::string& cmd, const std::string& args) {
        m_driver->write_line(R"({"id":1,"cmd":")" + cmd + R"(","args":)" + args + "}");
        return m_driver->next_stdout_line(10s).value_or("<no answer>");
    }
    // The input is raw JSON as well and may be an object or an array; it is wrapped under the key
    // "input" that the command expects.
    std::string create(const std::string& input) { return call("ai_memory_create", R"({"input":)" + input + "}"); }

    std::unique_ptr<storage::Connection> connection() const {
        return storage::Connection::open({m_dir.path() / "com.harbrekterminal.desktop" / "harbrek.db"}).value();
    }
    // Counted in the file and not through ai_memory_list, so a refused create that still wrote a
    // row would show.
    std::int64_t rows() const {
        auto select = connection()->prepare("SELECT COUNT(*) FROM ai_memory").value();
        EXPECT_TRUE(select.step().value());
        return select.column_int64(0);
    }

    // Destroyed after the driver, which is declared below it, so the directory outlives the
    // process object that uses it.
    test_support::TempDir m_dir;
    std::unique_ptr<ChildProcess> m_driver;
};

TEST_F(AiMemoryDriverTest, CreateAnswersTheStoredNoteOrRefusesWithoutWriting) {
    const std::string answer = create(R"({"scope":" host ","body":"  restart nginx via systemctl  "})");
    const json::Value entry = json::parse(answer).value()["ok"];
    ASSERT_TRUE(entry.is_object()) << answer;
    // The id and the time are made by the driver, so they are taken from the answer and put into
    // the expected line. Using one stamp twice also checks that a new note has equal creation and
    // update times.
    const std::string id = entry["id"].get<std::string>();
    const std::string stamp = std::to_string(entry["createdAt"].get<std::int64_t>());
    EXPECT_EQ(id.size(), 36u);
    EXPECT_GT(entry["createdAt"].get<std::int64_t>(), 0);
    // The scope and body come back trimmed, and the fields left out of the input get their
    // defaults: null, an empty tag list, and "user" as the source.
    EXPECT_EQ(answer, R"({"id":1,"ok":{"id":")" + id +
                          R"(","scope":"host","scopeId":null,"title":null,"body":"restart nginx via systemctl",)"
                          R"("tags":[],"source":"user","createdAt":)" +
                          stamp + R"(,"updatedAt":)" + stamp + R"(,"lastUsedAt":null}})");
    EXPECT_EQ(rows(), 1);

    // The message speaks of characters, but bytes are counted: 4,001 times "a" is one too many,
    // and 1,500 euro signs at three bytes each make 4,500.
    const std::string too_long =
        R"({"id":1,"err":{"code":"VALIDATION","message":"Memory body must be under 4,000 characters."}})";
    // A made-up token of 28 characters, the prefix and eight times "aB3". It goes into a tag,
    // while other cases put a secret into the body and the title, so all three are covered.
    const std::string token = "ghp_" + memory_repeat("aB3", 8);
    // Each pair is an input and its whole answer. "Hosts" with a password gets the secret answer,
    // so that check comes before the one on the scope. The source "bot" passes those checks and is
    // refused by the database, hence CONFLICT. Input of the wrong shape gets a plain string under
    // err instead of a code and message.
    const std::pair<std::string, std::string> refused[] = {
        {R"({"scope":"host","body":"   \n"})",
         R"({"id":1,"err":{"code":"VALIDATION","message":"Memory body is required."}})"},
        {R"({"scope":"host","body":")" + memory_repeat("a", 4001) + R"("})", too_long},
        {R"({"scope":"host","body":")" + memory_repeat("€", 1500) + R"("})", too_long},
        {R"({"scope":"Hosts","body":"db password: hunter22"})", std::string(memory_secret_answer)},
        {R"({"scope":"host","body":"harmless","title":"token=abcdefgh12"})", std::string(memory_secret_answer)},
        {R"({"scope":"host","body":"harmless","tags":["web",")" + token + R"("]})", std::string(memory_secret_answer)},
        {R"({"scope":"hosts","body":"harmless"})",
         R"({"id":1,"err":{"code":"VALIDATION","message":"Memory scope must be host, group, or global."}})"},
        {R"({"scope":"host","body":"harmless","source":"bot"})",
         R"({"id":1,"err":{"code":"CONFLICT","message":"The local database refused this change."}})"},
        {R"(["host",null,null,"five values",[]])",
         R"({"id":1,"err":"invalid args `input` for command `ai_memory_create`: invalid length 5, expected struct )"
         R"(MemoryInput with 6 elements"})"},
        {R"(["host",null,null,"seven values",[],null,null])",
         R"({"id":1,"err":"invalid args `input` for command `ai_memory_create`: invalid length 7, expected fewer )"
         R"(elements in array"})"},
        {R"({"body":"no scope"})",
         R"({"id":1,"err":"invalid args `input` for command `ai_memory_create`: missing field `scope`"})"},
        {R"({"scope":"host","body":1})",
         R"({"id":1,"err":"invalid args `input` for command `ai_memory_create`: invalid type: integer `1`, )"
         R"(expected a string"})"},
        {R"({"scope":"host","body":"x","tags":[null]})",
         R"({"id":1,"err":"invalid args `input` for command `ai_memory_create`: invalid type: null, )"
         R"(expected a string"})"},
    };
    for (const auto& [input, expected] : refused) {
        // The trace shows at most 80 bytes of the input, since some bodies run to thousands.
        SCOPED_TRACE(input.substr(0, 80));
        EXPECT_EQ(create(input), expected);
    }
    // Leaving out the whole input is worded differently from leaving out a field inside it, such
    // as the scope above.
    EXPECT_EQ(call("ai_memory_create", "{}"),
              R"({"id":1,"err":"invalid args `input` for command `ai_memory_create`: command ai_memory_create )"
              R"(missing required key input"})");
    // Still the one row of the first create, so none of the refused inputs was stored.
    EXPECT_EQ(rows(), 1);

    // Accepted: 4,000 bytes, a title of spaces, and the six-value array form.
    EXPECT_TRUE(
        create(R"({"scope":"group","body":")" + memory_repeat("a", 4000) + R"("})").starts_with(R"({"id":1,"ok":)"));
    // A title of blanks is trimmed to an empty string and accepted, whereas a title left out stays
    // null.
    EXPECT_TRUE(create(R"({"scope":"global","title":"   ","body":"b"})").find(R"("title":"","body":"b")") !=
                std::string::npos);
    // The values of the array form go by position: scope, scopeId, title, body, tags, source. The
    // null in third place is therefore the title.
    EXPECT_TRUE(create(R"(["host","h1",null,"six values",["t"],"imported"])")
                    .find(R"("scope":"host","scopeId":"h1","title":null,"body":"six values","tags":["t"],)"
                          R"("source":"imported")") != std::string::npos);
    EXPECT_EQ(rows(), 4);
}

TEST_F(AiMemoryDriverTest, UpdateDeleteGetAndListActOnTheStoredRows) {
    // The update times fall from 40 to 10 while the creation times are all 10, so the order m1 to
    // m4 expected below can only come from the newest update first. The tags of m2 are a JSON
    // object instead of an array and must be read as an empty list.
    ASSERT_TRUE(connection()
                    ->execute("INSERT INTO ai_memory (id, scope, scope_id, title, body, tags, source, created_at, "
                              "updated_at) VALUES "
                              R"(('m1', 'host', 'h1', 't', 'one', '["a"]', 'user', 10, 40), )"
                              R"(('m2', 'host', NULL, NULL, 'two', '{"a":1}', 'user', 10, 30), )"
                              R"(('m3', 'host', 'h2', NULL, 'three', '[]', 'user', 10, 20), )"
                              R"(('m4', 'group', 'h1', NULL, 'four', '[]', 'user', 10, 10))")
                    .has_value());
    const std::string m2 = R"({"id":"m2","scope":"host","scopeId":null,"title":null,"body":"two","tags":[],)"
                           R"("source":"user","createdAt":10,"updatedAt":30,"lastUsedAt":null})";
    EXPECT_EQ(call("ai_memory_get", R"({"id":"m2"})"), R"({"id":1,"ok":)" + m2 + "}");
    EXPECT_EQ(call("ai_memory_get", R"({"id":"m9"})"), memory_not_found_answer);
    // Updating an unknown id is refused and creates nothing; the full list near the end shows no
    // m9.
    EXPECT_EQ(call("ai_memory_update", R"({"id":"m9","input":{"scope":"host","body":"x"}})"), memory_not_found_answer);

    // The listed ids, in list order.
    auto ids = [&](const std::string& args) {
        // Joins the ids with a blank after each, so that one comparison checks both which notes
        // are listed and their order.
        const json::Value answer = json::parse(call("ai_memory_list", args)).value();
        std::string listed;
        for (const auto& listed_entry : answer["ok"])
            listed += listed_entry["id"].get<std::string>() + " ";
        return listed;
    };
    // A scopeId also lets through notes that have none: m2 stays, while m3 with "h2" drops out.
    EXPECT_EQ(ids(R"({"scope":"host","scopeId":"h1"})"), "m1 m2 ");
    EXPECT_EQ(ids(R"({"scope":"host"})"), "m1 m2 m3 ");
    // Without a scope the scopeId does not filter, so m3 is listed here although it belongs to
    // "h2".
    EXPECT_EQ(ids(R"({"scopeId":"h1"})"), "m1 m2 m3 m4 ");
    // An unknown scope gives an empty list here, where create refuses it.
    EXPECT_EQ(call("ai_memory_list", R"({"scope":"hostz"})"), R"({"id":1,"ok":[]})");

    const std::string updated = call("ai_memory_update", R"({"id":"m1","input":{"scope":"host","body":"uno",)"
                                                         R"("source":"imported"}})");
    const json::Value updated_entry = json::parse(updated).value()["ok"];
    ASSERT_TRUE(updated_entry.is_object()) << updated;
    const std::int64_t updated_at = updated_entry["updatedAt"].get<std::int64_t>();
    EXPECT_GT(updated_at, 40);
    // An update replaces the note rather than merging into it: the scopeId "h1", the title and the
    // tag were not sent again and are gone. The source stays "user" although "imported" was sent,
    // and the creation time stays 10.
    EXPECT_EQ(updated, R"({"id":1,"ok":{"id":"m1","scope":"host","scopeId":null,"title":null,"body":"uno","tags":[],)"
                       R"("source":"user","createdAt":10,"updatedAt":)" +
                           std::to_string(updated_at) + R"(,"lastUsedAt":null}})");

    EXPECT_EQ(call("ai_memory_delete", R"({"id":"m3"})"), R"({"id":1,"ok":null})");
    // A second delete is an error here, unlike ai_chat_delete, which answers ok again.
    EXPECT_EQ(call("ai_memory_delete", R"({"id":"m3"})"), memory_not_found_answer);
    EXPECT_EQ(ids("{}"), "m1 m2 m4 ");
    // Zero whether the settings table has no row or only rows switched off: the memory commands
    // above worked without the assistant being enabled.
    auto select = connection()->prepare("SELECT COUNT(*) FROM ai_settings WHERE enabled != 0").value();
    ASSERT_TRUE(select.step().value());
    EXPECT_EQ(select.column_int64(0), 0);
}

} // namespace
