// The saved port forwards on a fresh migrated database: the input rules and their order, what is
// stored, the host check, list orders, update and delete, and rows that do not map.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/runtime.h"
#include "services/port_forward/model_json.h"
#include "services/port_forward/repository.h"
#include "storage/database.h"
#include "support/database.h"

namespace services::port_forward {

// Failure messages show the record as JSON.
void PrintTo(const PortForward& forward, std::ostream* out) {
    *out << json::write(json::encode(forward));
}

} // namespace services::port_forward

namespace {

namespace forwards = services::port_forward;
using forwards::PortForward;
using forwards::PortForwardInput;
using forwards::PortForwardKind;

// Throws instead of using ASSERT, which works only in functions returning void, so it can be used
// inside expressions and helpers. GoogleTest reports the exception as a failure of the running
// test, with the error's code and message.
template <class T> T value_of(Result<T> result) {
    if (!result)
        throw std::runtime_error(std::string(result.error().code) + ": " + result.error().message);
    return std::move(*result);
}

// Whole seconds, the unit of the stored timestamps. Taking it before and after a call gives bounds
// that hold even when the clock ticks in between.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An input that passes validation as it stands. What it leaves unset matters to the tests: there
// is no target host, the flag stays off, and the bind host keeps its default of 127.0.0.1.
PortForwardInput local_input(std::string host_id, std::string label) {
    PortForwardInput input;
    input.host_id = std::move(host_id);
    input.label = std::move(label);
    input.kind = PortForwardKind::Local;
    input.bind_port = 18080;
    input.target_port = 8000;
    return input;
}

// The raw columns the repository wrote, as text ("NULL" for NULL).
struct StoredRow {
    // The order of the members must match the column order of the SELECT in stored(), because the
    // row is filled by position.
    std::string host_id, label, kind, bind_host, target_host, target_port, enabled;
    bool operator==(const StoredRow&) const = default;
};

void PrintTo(const StoredRow& row, std::ostream* out) {
    *out << row.host_id << "|" << row.label << "|" << row.kind << "|" << row.bind_host << "|" << row.target_host << "|"
         << row.target_port << "|" << row.enabled;
}

class PortForwardRepositoryTest : public ::testing::Test {
protected:
    // Both hosts have to exist first, since creating a forward for an unknown host is refused. The
    // database member is built before this body runs.
    PortForwardRepositoryTest() {
        add_host("h1");
        add_host("h2");
    }

    std::shared_ptr<storage::Pool> pool() const { return m_db.pool(); }

    // The id is pasted into the SQL text, so it must not contain a quote.
    void add_host(std::string_view id) {
        m_db.execute("INSERT INTO hosts (id, label, address, port, username, auth_method, sort_order, created_at, "
                     "updated_at) VALUES ('" +
                     std::string(id) + "', 'web', '10.0.0.5', 22, 'root', 'agent', 0, 1, 1)");
    }

    // These wrappers run the asynchronous repository calls to completion and keep the Result, so a
    // test can look at the error or unwrap it with value_of.
    Result<PortForward> create(PortForwardInput input) {
        return runtime::block_on(forwards::create_forward(pool(), std::move(input)));
    }
    Result<PortForward> update(std::string id, PortForwardInput input) {
        return runtime::block_on(forwards::update_forward(pool(), std::move(id), std::move(input)));
    }
    Result<PortForward> get(std::string id) { return runtime::block_on(forwards::get_forward(pool(), std::move(id))); }
    Result<std::vector<PortForward>> all() { return runtime::block_on(forwards::list_all(pool())); }

    // "host id/label" of each forward, in list order.
    static std::vector<std::string> labels(const std::vector<PortForward>& list) {
        std::vector<std::string> out;
        for (const auto& forward : list)
            out.push_back(forward.host_id + "/" + forward.label);
        return out;
    }

    // Reads the table directly instead of through the repository, so a mistake made in both
    // writing and reading cannot hide. COALESCE turns a NULL into the word NULL, which keeps it
    // distinct from an empty text.
    StoredRow stored(const std::string& id) {
        // The statement belongs to the leased connection. Declared after the lease, it is
        // destroyed before the connection goes back to the pool.
        auto lease = value_of(pool()->acquire());
        auto select = value_of(
            lease->prepare("SELECT host_id, label, kind, bind_host, COALESCE(target_host, 'NULL'), "
                           "COALESCE(CAST(target_port AS TEXT), 'NULL'), enabled FROM port_forwards WHERE id = ?"));
        // SQLite counts parameters from 1 but result columns from 0.
        select.bind(1, id);
        if (!value_of(select.step()))
            throw std::runtime_error("no row " + id);
        return {select.column_text(0), select.column_text(1), select.column_text(2), select.column_text(3),
                select.column_text(4), select.column_text(5), select.column_text(6)};
    }

    test_support::TestDatabase m_db;
};

// The rules run in the order label, host id, bind port, bind host, target port. Several cases
// break two neighbouring rules at once and expect the error of the earlier one, so swapping two
// checks would be noticed.
TEST(PortForwardInputRulesTest, TheFirstBrokenRuleIsTheError) {
    const auto base = local_input("h1", "web");
    struct Case {
        const char* what;
        PortForwardInput input;
        std::string error; // empty: accepted
    };
    // Works on a copy of the base input, so a case differs only by its own change and nothing
    // carries over to the next.
    auto with = [&](auto change) {
        auto input = base;
        change(input);
        return input;
    };
    const Case cases[] = {
        {"a complete local forward", base, ""},
        {"blank label and blank host id", with([](auto& i) {
             i.label = " \t";
             i.host_id = "";
         }),
         "Port forward label is required."},
        {"label of Unicode blanks", with([](auto& i) { i.label = "\u00a0\u3000"; }), "Port forward label is required."},
        {"blank host id and bind port 0", with([](auto& i) {
             // Blanks count as missing in the host id too, and that is reported ahead of the port.
             i.host_id = "  ";
             i.bind_port = 0;
         }),
         "Host id is required."},
        {"bind port 0 and a blank bind host", with([](auto& i) {
             i.bind_port = 0;
             i.bind_host = " ";
         }),
         "Bind port must be between 1 and 65535."},
        {"blank bind host and no target port", with([](auto& i) {
             // A line feed alone is also blank; the missing target port is not mentioned because
             // the bind host is checked first.
             i.bind_host = "\n";
             i.target_port.reset();
         }),
         "Bind host is required."},
        {"local without target port", with([](auto& i) { i.target_port.reset(); }),
         "Local and remote forwards require a target port."},
        {"local with target port 0", with([](auto& i) { i.target_port = 0; }),
         "Local and remote forwards require a target port."},
        {"remote with target port 0", with([](auto& i) {
             // Local and remote forwards treat a port of 0 like an absent one and give the same
             // message for both.
             i.kind = PortForwardKind::Remote;
             i.target_port = 0;
         }),
         "Local and remote forwards require a target port."},
        {"remote without target host", with([](auto& i) {
             i.kind = PortForwardKind::Remote;
             i.target_host.reset();
         }),
         ""},
        {"dynamic without target port", with([](auto& i) {
             // A dynamic forward has no fixed target, so it may leave the port out.
             i.kind = PortForwardKind::Dynamic;
             i.target_port.reset();
         }),
         ""},
        {"dynamic with a target host and port", with([](auto& i) {
             i.kind = PortForwardKind::Dynamic;
             i.target_host = "db";
             i.target_port = 5432;
         }),
         ""},
        {"dynamic with target port 0", with([](auto& i) {
             // Absent is allowed for a dynamic forward, but a port that is present must be in
             // range, and the error is the range message rather than the "require a target port"
             // one.
             i.kind = PortForwardKind::Dynamic;
             i.target_port = 0;
         }),
         "Target port must be between 1 and 65535."},
        {"dynamic with target port 0 and a blank label", with([](auto& i) {
             // The range check for dynamic forwards also comes after the label check, as it does
             // for the other kinds.
             i.kind = PortForwardKind::Dynamic;
             i.target_port = 0;
             i.label = "";
         }),
         "Port forward label is required."},
        {"a blank target host is not checked", with([](auto& i) { i.target_host = "  "; }), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto checked = forwards::validate_input(c.input);
        if (c.error.empty()) {
            // The streamed part is evaluated only when the expectation fails, so error() is not
            // called on a result that holds a value.
            EXPECT_TRUE(checked.has_value()) << checked.error().message;
            continue;
        }
        ASSERT_FALSE(checked.has_value());
        // Compares the whole error, so the validation code is checked along with the text.
        EXPECT_EQ(checked.error(), AppError::validation(c.error));
    }
}

TEST(PortForwardKindTest, TheTableTextsAreExactAndCaseSensitive) {
    // The round trip shows that the two functions agree with each other; the literal "remote"
    // below is still needed, because a spelling that was wrong in both directions would pass the
    // loop.
    for (auto kind : {PortForwardKind::Local, PortForwardKind::Remote, PortForwardKind::Dynamic})
        EXPECT_EQ(forwards::parse_kind(forwards::kind_name(kind)), kind);
    EXPECT_EQ(forwards::kind_name(PortForwardKind::Remote), "remote");
    // Upper case, a leading blank and the empty text are refused, so the parser neither trims nor
    // folds case.
    for (const char* text : {"Local", "REMOTE", " dynamic", "socks", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(forwards::parse_kind(text).error(),
                  AppError::validation("Port forward kind must be local, remote, or dynamic."));
    }
    EXPECT_EQ(forwards::default_bind_host(), "127.0.0.1");
}

TEST_F(PortForwardRepositoryTest, CreateStoresTrimmedColumnsAndAnswersTheRowReadBack) {
    auto input = local_input("h1", "  web \t");
    input.bind_host = " 0.0.0.0 ";
    input.target_host = " db.internal ";
    input.enabled = true;
    // Taken before the call; together with the second reading below it brackets the creation time
    // without assuming that both fall in the same second.
    const auto before = now_seconds();
    const auto created = value_of(create(input));
    // The id is a random UUID in lower case: the third group starts with the version digit 4, and
    // the fourth with 8, 9, a or b for the variant.
    EXPECT_TRUE(std::regex_match(created.id,
                                 std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
        << created.id;
    EXPECT_GE(created.created_at, before);
    EXPECT_LE(created.created_at, now_seconds());
    // The id and creation time are copied from the answer, having been checked above. The update
    // time is compared with the creation time, so a new row must carry the same value in both.
    EXPECT_EQ(created, (PortForward{.id = created.id,
                                    .host_id = "h1",
                                    .label = "web",
                                    .kind = PortForwardKind::Local,
                                    .bind_host = "0.0.0.0",
                                    .bind_port = 18080,
                                    .target_host = "db.internal",
                                    .target_port = 8000,
                                    .enabled = true,
                                    .created_at = created.created_at,
                                    .updated_at = created.created_at}));
    // Create answers what a later read returns, not merely an echo of the input.
    EXPECT_EQ(value_of(get(created.id)), created);
    EXPECT_EQ(stored(created.id), (StoredRow{"h1", "web", "local", "0.0.0.0", "db.internal", "8000", "1"}));

    // Only an absent target is NULL: a target host of blanks is stored as the empty text.
    auto remote = local_input("h1", "r");
    remote.kind = PortForwardKind::Remote;
    const auto remote_id = value_of(create(remote)).id;
    EXPECT_EQ(stored(remote_id), (StoredRow{"h1", "r", "remote", "127.0.0.1", "NULL", "8000", "0"}));
    auto dynamic = local_input("h2", "socks");
    dynamic.kind = PortForwardKind::Dynamic;
    dynamic.target_host = "   ";
    dynamic.target_port.reset();
    const auto socks = value_of(create(dynamic));
    // The blanks are trimmed away but the value stays present, so the optional holds an empty
    // string and is not reset.
    EXPECT_EQ(socks.target_host, "");
    EXPECT_FALSE(socks.target_port.has_value());
    EXPECT_EQ(stored(socks.id), (StoredRow{"h2", "socks", "dynamic", "127.0.0.1", "", "NULL", "0"}));
}

TEST_F(PortForwardRepositoryTest, CreateChecksTheInputThenTheHostAsSentAndWritesNothingOnFailure) {
    // A host id with a blank in front passes validation, since it is not entirely blank, and is
    // then looked up without trimming. That is why " h1" ends in "not found" although h1 exists.
    const struct {
        const char* what;
        PortForwardInput input;
        AppError error;
    } cases[] = {
        {"unknown host", local_input("h9", "web"), AppError::not_found("Host")},
        {"host id with a blank in front", local_input(" h1", "web"), AppError::not_found("Host")},
        {"host id in another case", local_input("H1", "web"), AppError::not_found("Host")},
        {"the input is checked before the host", local_input("h9", " "),
         AppError::validation("Port forward label is required.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto created = create(c.input);
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error(), c.error);
    }
    // A host's id is not a forward's id, and nothing may have been stored under it.
    EXPECT_EQ(get("h1").error(), AppError::not_found("Port forward"));
    EXPECT_TRUE(value_of(all()).empty());
}

TEST_F(PortForwardRepositoryTest, ListsSortByHostThenLabelIgnoringCase) {
    add_host("a0");
    // Inserted out of order on purpose, with the host that was added last sorting first. Comparing
    // by bytes would put "Beta" before "alpha", since 'B' is 66 and 'a' is 97; ignoring case puts
    // it between "alpha" and "gamma".
    for (auto [host, label, enabled] : std::vector<std::tuple<std::string, std::string, bool>>{{"h2", "zeta", true},
                                                                                               {"h1", "gamma", true},
                                                                                               {"h1", "Beta", false},
                                                                                               {"h1", "alpha", true},
                                                                                               {"a0", "web", false}}) {
        auto input = local_input(host, label);
        input.enabled = enabled;
        // Unwrapped only so that a failed insert throws here instead of showing up later as a
        // wrong list.
        value_of(create(input));
    }
    EXPECT_EQ(labels(value_of(all())),
              (std::vector<std::string>{"a0/web", "h1/alpha", "h1/Beta", "h1/gamma", "h2/zeta"}));
    EXPECT_EQ(labels(value_of(runtime::block_on(forwards::list_for_host(pool(), "h1")))),
              (std::vector<std::string>{"h1/alpha", "h1/Beta", "h1/gamma"}));
    // "Beta" is the one disabled forward of h1, so it is the one that drops out; the order of the
    // rest is kept.
    EXPECT_EQ(labels(value_of(runtime::block_on(forwards::list_enabled_for_host(pool(), "h1")))),
              (std::vector<std::string>{"h1/alpha", "h1/gamma"}));
    // The id is used as sent: no trimming, no host check.
    EXPECT_TRUE(value_of(runtime::block_on(forwards::list_for_host(pool(), " h1"))).empty());
    // An unknown host gives an empty list, not an error, unlike creating a forward for it.
    EXPECT_TRUE(value_of(runtime::block_on(forwards::list_for_host(pool(), "nobody"))).empty());

    // Deleting a host deletes its forwards.
    m_db.execute("DELETE FROM hosts WHERE id = 'h1'");
    // The statement names only the hosts table; the forwards of h1 go because the database removes
    // them along with their host.
    EXPECT_EQ(labels(value_of(all())), (std::vector<std::string>{"a0/web", "h2/zeta"}));
}

TEST_F(PortForwardRepositoryTest, UpdateReplacesEveryColumnButTheCreationTime) {
    auto input = local_input("h1", "web");
    input.target_host = "db";
    input.enabled = true;
    const auto created = value_of(create(input));
    // Puts both times far in the past. Times have a resolution of one second, so without this an
    // update right after the create could leave the same numbers and prove nothing.
    m_db.execute("UPDATE port_forwards SET created_at = 100, updated_at = 200");

    // Starts from a fresh input instead of the stored record, so the target host and the flag are
    // truly absent, and the padded label and bind host show that an update trims as a create does.
    auto changed = local_input("h2", " api ");
    changed.kind = PortForwardKind::Remote;
    changed.bind_host = " ::1 ";
    changed.bind_port = 2222;
    const auto before = now_seconds();
    const auto updated = value_of(update(created.id, changed));
    EXPECT_EQ(updated.created_at, 100);
    // The stored value was 200, so passing this means that the update wrote a new time, while the
    // creation time stays at 100.
    EXPECT_GE(updated.updated_at, before);
    EXPECT_LE(updated.updated_at, now_seconds());
    // A target host and "enabled" left out of the input are cleared.
    EXPECT_EQ(updated, (PortForward{.id = created.id,
                                    .host_id = "h2",
                                    .label = "api",
                                    .kind = PortForwardKind::Remote,
                                    .bind_host = "::1",
                                    .bind_port = 2222,
                                    .target_host = std::nullopt,
                                    .target_port = 8000,
                                    .enabled = false,
                                    .created_at = 100,
                                    .updated_at = updated.updated_at}));
    // The answer must match the row as read again, so the returned record cannot differ from what
    // was stored.
    EXPECT_EQ(value_of(get(created.id)), updated);
}

TEST_F(PortForwardRepositoryTest, UpdateReportsTheInputThenTheHostThenTheForward) {
    const auto created = value_of(create(local_input("h1", "web")));
    // The order is input, host, forward: with both ids unknown the host is reported, and with an
    // empty label neither id matters. Ids are not trimmed, so "h1 " and a forward id with a blank
    // in front are unknown ones.
    const struct {
        const char* what;
        std::string id;
        PortForwardInput input;
        AppError error;
    } cases[] = {
        {"unknown forward", "nope", local_input("h1", "web"), AppError::not_found("Port forward")},
        {"unknown forward and unknown host", "nope", local_input("h9", "web"), AppError::not_found("Host")},
        {"unknown host", created.id, local_input("h9", "web"), AppError::not_found("Host")},
        {"host id sent with blanks", created.id, local_input("h1 ", "web"), AppError::not_found("Host")},
        {"invalid input and unknown host", created.id, local_input("h9", ""),
         AppError::validation("Port forward label is required.")},
        {"forward id is used as sent", " " + created.id, local_input("h1", "web"), AppError::not_found("Port forward")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto updated = update(c.id, c.input);
        ASSERT_FALSE(updated.has_value());
        EXPECT_EQ(updated.error(), c.error);
    }
    // Compares the complete record, including the update time, so a refused update must not even
    // touch that column.
    EXPECT_EQ(value_of(get(created.id)), created);
}

TEST_F(PortForwardRepositoryTest, DeleteRemovesTheRowOnce) {
    const auto kept = value_of(create(local_input("h1", "kept")));
    const auto gone = value_of(create(local_input("h1", "gone")));
    EXPECT_TRUE(runtime::block_on(forwards::delete_forward(pool(), gone.id)).has_value());
    // Deleting is not idempotent: the second call finds no row and says so, instead of reporting
    // success.
    EXPECT_EQ(runtime::block_on(forwards::delete_forward(pool(), gone.id)).error(),
              AppError::not_found("Port forward"));
    EXPECT_EQ(get(gone.id).error(), AppError::not_found("Port forward"));
    EXPECT_EQ(labels(value_of(all())), std::vector<std::string>{"h1/kept"});
    // The other forward of the same host is untouched, so the deletion goes by the forward's id.
    EXPECT_EQ(value_of(get(kept.id)), kept);
}

TEST_F(PortForwardRepositoryTest, HostCheckFindsExactIdsOnly) {
    EXPECT_TRUE(runtime::block_on(forwards::ensure_host_exists(pool(), "h1")).has_value());
    // A trailing blank, the empty id and another letter case are three different ids as far as the
    // lookup is concerned.
    for (const char* id : {"h1 ", "", "H1"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(runtime::block_on(forwards::ensure_host_exists(pool(), id)).error(), AppError::not_found("Host"));
    }
}

// Rows written past the table's CHECK constraints, as an older or foreign writer could leave them.
TEST_F(PortForwardRepositoryTest, RowsThatDoNotMapFailTheReadAndTheWholeList) {
    // The ports and the flag are passed as SQL text so that NULL, -1 and 65536 can be written
    // unquoted, and the id serves as the label too. Switching the constraint checks off applies to
    // one connection, so the switch, the insert and the switch back travel in a single call.
    const auto insert = [&](std::string_view id, std::string_view kind, std::string_view bind_port,
                            std::string_view target_port, std::string_view enabled) {
        m_db.execute("PRAGMA ignore_check_constraints = ON; INSERT INTO port_forwards (id, host_id, label, kind, "
                     "bind_host, bind_port, target_host, target_port, enabled, created_at, updated_at) VALUES ('" +
                     std::string(id) + "', 'h1', '" + std::string(id) + "', '" + std::string(kind) +
                     "', '127.0.0.1', " + std::string(bind_port) + ", NULL, " + std::string(target_port) + ", " +
                     std::string(enabled) + ", 1, 1); PRAGMA ignore_check_constraints = OFF;");
    };
    // The mapping itself allows port 0 and reads any non-zero flag as enabled.
    insert("edge", "dynamic", "0", "NULL", "7");
    const auto edge = value_of(get("edge"));
    // Validation refuses a bind port of 0 on input, but reading a row does not repeat that rule.
    EXPECT_EQ(edge.bind_port, 0);
    EXPECT_TRUE(edge.enabled);
    // The row holds 7, so the filter for enabled forwards must test for non-zero and not for
    // equality with 1.
    EXPECT_EQ(labels(value_of(runtime::block_on(forwards::list_enabled_for_host(pool(), "h1")))),
              std::vector<std::string>{"h1/edge"});

    // A port must fit in 16 bits: 65536 is one more than the largest value, 65535, and -1 is below
    // the smallest. Such numbers count as a database error, while an unknown kind keeps the
    // validation error of the kind parser.
    const struct {
        const char* id;
        const char* kind;
        const char* bind_port;
        const char* target_port;
        AppError error;
    } cases[] = {
        {"upper-case kind", "Local", "22", "80",
         AppError::validation("Port forward kind must be local, remote, or dynamic.")},
        {"bind port too large", "local", "65536", "80", AppError::database()},
        {"negative bind port", "local", "-1", "80", AppError::database()},
        {"target port too large", "remote", "22", "70000", AppError::database()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The flag is "0", so the row is disabled; the two lists checked below include disabled
        // rows and therefore have to map it.
        insert(c.id, c.kind, c.bind_port, c.target_port, "0");
        EXPECT_EQ(get(c.id).error(), c.error);
        // The valid "edge" row is in the table as well, yet the list gives the error: one row that
        // does not map fails the call, rather than being skipped.
        EXPECT_EQ(all().error(), c.error);
        EXPECT_EQ(runtime::block_on(forwards::list_for_host(pool(), "h1")).error(), c.error);
        // Removed before the next case, because a leftover row would make the lists fail with its
        // own error instead of the one being tested.
        m_db.execute("DELETE FROM port_forwards WHERE id = '" + std::string(c.id) + "'");
    }
    // With the bad rows gone the list works again, so the failures came from the rows and left
    // nothing behind.
    EXPECT_EQ(labels(value_of(all())), std::vector<std::string>{"h1/edge"});
}

} // namespace
