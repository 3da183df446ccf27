// The hosts repository on a fresh migrated database: create, references, update, delete,
// reorder, touch, list order and rows that do not convert.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "json/json.h"
#include "runtime/runtime.h"
#include "storage/repositories/groups.h"
#include "storage/repositories/hosts.h"
#include "support/database.h"
#include "support/log_capture.h"

namespace {

namespace hosts = storage::repositories::hosts;
namespace groups = storage::repositories::groups;
using storage::models::AuthMethod;
using storage::models::Host;
using storage::models::HostInput;

// The value of a call that must succeed; the failure's text otherwise.
template <class T> T value_of(Result<T> result) {
    // Throwing carries the error's code and text into GoogleTest's report of the failed test,
    // which a bare check for a value would not show.
    if (!result)
        throw std::runtime_error(std::string(result.error().code) + ": " + result.error().message);
    // The result was taken by value, so its content can be moved out without touching anything of
    // the caller's.
    return std::move(*result);
}

// A small input that passes validation, which tests then change field by field. The sign-in method
// keeps its default, password, so a test that needs a key must set both auth_method and key_id.
HostInput host_input(std::string label) {
    HostInput host;
    host.label = std::move(label);
    host.address = "10.0.0.5";
    host.port = 22;
    host.username = "root";
    return host;
}

// Helpers here unwrap with value_of and so are for calls that must succeed; a test that expects an
// error runs the repository call itself.
class HostsRepositoryTest : public ::testing::Test {
protected:
    std::shared_ptr<storage::Pool> pool() const { return m_db.pool(); }

    Host create(HostInput host) { return value_of(runtime::block_on(hosts::create_host(pool(), std::move(host)))); }
    Host get(const std::string& id) { return value_of(runtime::block_on(hosts::get_host(pool(), id))); }
    std::vector<Host> list() { return value_of(runtime::block_on(hosts::list_hosts(pool()))); }
    // Writes the key row directly, so these tests do not need the keys repository. The fingerprint
    // is built from the id because two keys may not share one. The id goes into the SQL as it is,
    // so it must not hold a quote.
    void add_key(std::string_view id) {
        m_db.execute("INSERT INTO keys (id, name, fingerprint, algorithm, public_key, keychain_id, created_at) "
                     "VALUES ('" +
                     std::string(id) + "', 'laptop', 'SHA256:" + std::string(id) +
                     "', 'ed25519', 'ssh-ed25519 AAAA', 'kc', 1)");
    }

    test_support::TestDatabase m_db;
};

TEST_F(HostsRepositoryTest, CreateStoresTheCleanedHostLastInTheOrder) {
    EXPECT_TRUE(list().empty());
    HostInput first = host_input("  web  ");
    first.key_id = "k1"; // dropped for password authentication, so never looked up
    // Tags are trimmed, blanks dropped, and repeats in another case removed with the first
    // spelling kept, so "Prod" wins over "prod". The rest is sorted ignoring case: byte order
    // would give API, Prod, db.
    first.tags = {" Prod ", "db", "", "prod", "API"};
    first.color = " #a1b2c3 ";
    const Host web = create(first);
    // The id is made by the repository, not taken from the input, so only its form can be checked.
    EXPECT_TRUE(std::regex_match(web.id, std::regex("^host_[0-9a-f]+$"))) << web.id;
    EXPECT_EQ(web.label, "web");
    EXPECT_EQ(web.key_id, std::nullopt);
    EXPECT_EQ(web.tags, (std::vector<std::string>{"API", "db", "Prod"}));
    EXPECT_EQ(web.color, "#A1B2C3");
    EXPECT_EQ(web.sort_order, 0);
    EXPECT_EQ(web.created_at, web.updated_at);
    EXPECT_EQ(web.last_used_at, std::nullopt);
    EXPECT_EQ(get(web.id), web);

    EXPECT_EQ(create(host_input("db")).sort_order, 1);
    // One more than the largest position, whatever the gaps.
    m_db.execute("UPDATE hosts SET sort_order = 7 WHERE id = '" + web.id + "'");
    // The positions are now 7 and 1, so the next is 8; counting the rows would have given 2.
    EXPECT_EQ(create(host_input("cache")).sort_order, 8);
}

TEST_F(HostsRepositoryTest, ReferencesAreCheckedAndAFailedCreateStoresNothing) {
    // The only key in the table, so "k2" below is unknown.
    add_key("k1");
    const Host jump = create(host_input("jump"));
    const auto group = runtime::block_on(groups::create_group(pool(), {"Prod", std::nullopt})).value();

    // One create attempt. An empty error means that the create must succeed.
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(HostInput&);
        std::optional<AppError> error;
    };
    // Each case starts from a valid input and spoils only what it names. Where two things are
    // wrong at once, the expected error fixes the order of the checks: validation first, then the
    // group, then the key.
    const Case cases[] = {
        {"unknown group", [](HostInput& h) { h.group_id = "group_missing"; }, AppError::not_found("Group")},
        {"unknown key",
         [](HostInput& h) {
             // Without this the key id would be dropped, as for any password host, and the unknown
             // key would go unnoticed.
             h.auth_method = AuthMethod::Key;
             h.key_id = "k2";
         },
         AppError::not_found("Key")},
        {"unknown jump host", [](HostInput& h) { h.proxy_jump_host_id = "host_missing"; },
         AppError::not_found("ProxyJump host")},
        {"missing group reported before missing key",
         [](HostInput& h) {
             // Neither the group nor the key exists, and the group's error must win.
             h.group_id = "g";
             h.auth_method = AuthMethod::Key;
             h.key_id = "k2";
         },
         AppError::not_found("Group")},
        {"validation before any lookup",
         [](HostInput& h) {
             // This group is missing too, but port 0 has to be refused before any reference is
             // looked up.
             h.group_id = "g";
             h.port = 0;
         },
         AppError::validation("Port must be between 1 and 65535.")},
        {"known key",
         [](HostInput& h) {
             h.auth_method = AuthMethod::Key;
             // The spaces must be trimmed before the lookup, since the stored id is "k1".
             h.key_id = " k1 ";
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted again for each case, so hosts already present, such as the jump host, do not
        // matter.
        const std::size_t before = list().size();
        HostInput host = host_input(c.what);
        c.change(host);
        auto created = runtime::block_on(hosts::create_host(pool(), host));
        if (!c.error) {
            ASSERT_TRUE(created.has_value()) << created.error().message;
            // Holds for the one succeeding case in the table; another that used no key would need
            // its own check here.
            EXPECT_EQ(created->key_id, "k1");
            continue;
        }
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error(), *c.error);
        EXPECT_EQ(list().size(), before);
    }

    // The failing cases only show that bad references are refused; this one shows that good ones
    // are stored.
    HostInput linked = host_input("linked");
    linked.group_id = group.id;
    linked.proxy_jump_host_id = jump.id;
    const Host stored = create(linked);
    EXPECT_EQ(stored.group_id, group.id);
    EXPECT_EQ(stored.proxy_jump_host_id, jump.id);
}

TEST_F(HostsRepositoryTest, UpdateReplacesEveryEditableColumnAndKeepsTheRest) {
    add_key("k1");
    const Host jump = create(host_input("jump"));
    const auto group = runtime::block_on(groups::create_group(pool(), {"Prod", std::nullopt})).value();
    // Fills each optional field, so that the later update has something to clear.
    HostInput full = host_input("web");
    full.group_id = group.id;
    full.notes = "notes";
    full.auth_method = AuthMethod::Key;
    full.key_id = "k1";
    full.color = "#FFFFFF";
    full.proxy_jump_host_id = jump.id;
    full.tags = {"a"};
    const Host web = create(full);
    // Three different small values, so that a mix-up between the time columns would show and a
    // fresh update time is certain to be greater than 1.
    m_db.execute("UPDATE hosts SET updated_at = 1, last_used_at = 2, created_at = 3 WHERE id = '" + web.id + "'");

    // The optional fields stay unset here. An update replaces the whole editable part, so unset
    // means cleared, not left as it was.
    HostInput plain = host_input(" renamed ");
    plain.port = 2222;
    const Host updated = runtime::block_on(hosts::update_host(pool(), web.id, plain)).value();
    EXPECT_EQ(updated.label, "renamed");
    EXPECT_EQ(updated.port, 2222);
    EXPECT_EQ(updated.auth_method, AuthMethod::Password);
    for (const auto& cleared :
         {updated.group_id, updated.notes, updated.key_id, updated.color, updated.proxy_jump_host_id})
        EXPECT_EQ(cleared, std::nullopt);
    EXPECT_TRUE(updated.tags.empty());
    // The host was created second and so has position 1; a reset to 0 would be noticed.
    EXPECT_EQ(updated.sort_order, web.sort_order);
    EXPECT_EQ(updated.created_at, 3);
    EXPECT_EQ(updated.last_used_at, 2);
    EXPECT_GT(updated.updated_at, 1);
}

TEST_F(HostsRepositoryTest, AFailedUpdateChangesNothing) {
    const Host web = create(host_input("web"));
    // One refused update. The id is part of the case because some cases aim at a host that does
    // not exist.
    struct Case {
        const char* what;
        std::string id;
        // The host's id is passed in because a lambda that captures something would not convert to
        // a function pointer.
        void (*change)(HostInput&, const std::string& own_id);
        AppError error;
    };
    // A missing host combined with a missing group answers with the group's error, so references
    // are checked before the absence of the host itself is reported.
    const Case cases[] = {
        {"itself as jump host", web.id, [](HostInput& h, const std::string& own) { h.proxy_jump_host_id = own; },
         AppError::validation("A host cannot use itself as a ProxyJump host.")},
        {"missing host", "host_missing", [](HostInput&, const std::string&) {}, AppError::not_found("Host")},
        {"missing host with a missing group", "host_missing",
         [](HostInput& h, const std::string&) { h.group_id = "group_missing"; }, AppError::not_found("Group")},
        {"missing jump host", web.id, [](HostInput& h, const std::string&) { h.proxy_jump_host_id = "host_missing"; },
         AppError::not_found("ProxyJump host")},
        {"blank label", web.id, [](HostInput& h, const std::string&) { h.label = " "; },
         AppError::validation("Host label is required.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The label differs from the stored "web", so a write that went through despite the error
        // would show in the comparison of the whole record below.
        HostInput change = host_input("changed");
        c.change(change, web.id);
        auto updated = runtime::block_on(hosts::update_host(pool(), c.id, change));
        ASSERT_FALSE(updated.has_value());
        EXPECT_EQ(updated.error(), c.error);
        EXPECT_EQ(get(web.id), web);
    }
}

TEST_F(HostsRepositoryTest, DeleteAnswersOnceAndClearsTheJumpHostOfItsDependants) {
    const Host jump = create(host_input("jump"));
    HostInput behind = host_input("behind");
    behind.proxy_jump_host_id = jump.id;
    const Host web = create(behind);
    // A known time shows whether losing the jump host stamps the dependant; it must stay 5.
    m_db.execute("UPDATE hosts SET updated_at = 5 WHERE id = '" + web.id + "'");

    // Being used as a jump host does not block the delete, and the host behind it survives with
    // only the reference cleared. A key in use behaves differently and cannot be deleted.
    EXPECT_TRUE(runtime::block_on(hosts::delete_host(pool(), jump.id)).has_value());
    auto again = runtime::block_on(hosts::delete_host(pool(), jump.id));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), AppError::not_found("Host"));
    EXPECT_EQ(get(web.id).proxy_jump_host_id, std::nullopt);
    EXPECT_EQ(get(web.id).updated_at, 5);
    auto gone = runtime::block_on(hosts::get_host(pool(), jump.id));
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message, "Host was not found.");
}

// Unlike the reorder of groups, this one leaves updated_at alone, which is why the time is set to
// 5 first.
TEST_F(HostsRepositoryTest, ReorderWritesPositionsOnlyAndAllOrNothing) {
    const Host a = create(host_input("a"));
    const Host b = create(host_input("b"));
    m_db.execute("UPDATE hosts SET updated_at = 5");
    using Positions = std::pair<std::int64_t, std::int64_t>; // (a, b)
    // Reads both rows again on each call, so it shows the database as it is now. The alias also
    // keeps the comma of the pair's type out of the EXPECT_EQ arguments, where the preprocessor
    // would split on it.
    auto positions = [&] { return Positions(get(a.id).sort_order, get(b.id).sort_order); };

    // Positions are indexes in the given list: b gets 0 and a gets 1, the reverse of the order of
    // creation.
    ASSERT_TRUE(runtime::block_on(hosts::reorder_hosts(pool(), {b.id, a.id})).has_value());
    EXPECT_EQ(positions(), Positions(1, 0));
    EXPECT_EQ(get(a.id).updated_at, 5);
    EXPECT_EQ(get(b.id).updated_at, 5);
    EXPECT_EQ(list().front().id, b.id);

    // The known ids come before the missing one, so without a rollback the positions would have
    // become (0, 1).
    auto missing = runtime::block_on(hosts::reorder_hosts(pool(), {a.id, b.id, "host_missing"}));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), AppError::not_found("Host"));
    EXPECT_EQ(positions(), Positions(1, 0));

    // An empty list is accepted and moves nothing.
    EXPECT_TRUE(runtime::block_on(hosts::reorder_hosts(pool(), {})).has_value());
    EXPECT_EQ(positions(), Positions(1, 0));
    // A repeated id keeps its last position.
    ASSERT_TRUE(runtime::block_on(hosts::reorder_hosts(pool(), {a.id, b.id, a.id})).has_value());
    // Taken in turn, a gets 0, b gets 1, and a gets 2 again at the end, so position 0 is left
    // unused.
    EXPECT_EQ(positions(), Positions(2, 1));
}

// Byte order would put "apple" after "Cherry", since small letters follow capitals; "zed" comes
// first only because its position is -1.
TEST_F(HostsRepositoryTest, ListOrdersByPositionThenLabelIgnoringAsciiCase) {
    m_db.execute(
        "INSERT INTO hosts (id, label, address, username, auth_method, sort_order, created_at, updated_at) VALUES "
        "('h1', 'Cherry', 'a', 'u', 'agent', 0, 1, 1), ('h2', 'Banana', 'a', 'u', 'agent', 0, 1, 1), "
        "('h3', 'apple', 'a', 'u', 'agent', 0, 1, 1), ('h4', 'zed', 'a', 'u', 'agent', -1, 1, 1)");
    std::vector<std::string> labels;
    for (const auto& host : list())
        labels.push_back(host.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"zed", "apple", "Banana", "Cherry"}));
}

// The list is read in index order and only rows sharing a position are put in label order here:
// with many ties of position and of labels that differ only in case, in a shuffled insertion
// order, both lists give exactly the order SQLite's own ORDER BY gives.
TEST_F(HostsRepositoryTest, ListOrderMatchesSqlitesOrderWithEveryKindOfTie) {
    // "_" and "[" lie between the capitals and the small letters in ASCII, so folding to capitals
    // instead of small letters would sort them differently. NOCASE folds only ASCII, and "é"
    // checks that other letters are left as they are.
    const std::vector<std::string> labels{"web", "WEB", "Web", "wEb2", "web2", "a", "A", "_x", "[y", "Zed", "zed", "é"};
    // A fixed seed makes each run use the same rows. Taking remainders of the engine's output,
    // rather than using a distribution, also keeps them the same across standard libraries.
    std::mt19937 random(7);
    std::string values;
    // There are only 4 positions and 12 labels, so 48 combinations for 300 rows: many rows must
    // tie on both.
    for (int i = 0; i < 300; ++i) {
        const std::string& label = labels[random() % labels.size()];
        // The engine returns an unsigned number, so the cast comes before the subtraction: a
        // remainder of 0 then gives -1 and the range is -1 to 2.
        const int sort_order = static_cast<int>(random() % 4) - 1;
        // The random number at the front keeps id order apart from insertion order, and the loop
        // index at the end keeps ids unique even when that number repeats.
        values += std::string(values.empty() ? "" : ", ") + "('h" + std::to_string(random() % 1000000) + "_" +
                  std::to_string(i) + "', '" + label + "', 'a', 'u', 'agent', " + std::to_string(sort_order) +
                  ", 1, 1)";
    }
    m_db.execute("INSERT INTO hosts (id, label, address, username, auth_method, sort_order, created_at, updated_at) "
                 "VALUES " + values);
    // The expected order comes from SQLite itself instead of being worked out here. The inner
    // block ends the statement and the lease before the repository is asked for its lists.
    std::vector<std::string> expected;
    {
        auto lease = pool()->acquire().value();
        // No third sort term is given, so rows equal in position and folded label come in whatever
        // order SQLite yields, and both lists must reproduce that too.
        auto select = lease->prepare("SELECT id FROM hosts ORDER BY sort_order ASC, label COLLATE NOCASE ASC").value();
        while (select.step().value())
            expected.push_back(select.column_text(0));
    }
    std::vector<std::string> listed;
    for (const auto& host : list())
        listed.push_back(host.id);
    EXPECT_EQ(listed, expected);
    // The JSON list is checked separately against the same order, as its text must list the hosts
    // just as the decoded list does.
    std::vector<std::string> written;
    const auto text = json::parse(value_of(runtime::block_on(hosts::list_hosts_json(pool())))).value();
    for (const auto& host : text)
        written.push_back(host["id"].get<std::string>());
    EXPECT_EQ(written, expected);
}

// The list the command answers is written straight from the rows: the same text, in the same
// order, as the hosts read and encoded.
TEST_F(HostsRepositoryTest, TheListsTextIsTheEncodedListByteForByte) {
    // Asks again on each call, since the text is compared both before and after rows are added.
    auto text = [&] { return value_of(runtime::block_on(hosts::list_hosts_json(pool()))); };
    EXPECT_EQ(text(), "[]");
    add_key("k1");
    const auto group = value_of(runtime::block_on(groups::create_group(pool(), {"Prod \"eu\"", std::nullopt})));
    // Quotes, a line break and letters outside ASCII are spread over the fields, so that escaping
    // is exercised in the label, the tags and the notes.
    HostInput full = host_input("db \"primary\" 東京");
    full.group_id = group.id;
    full.tags = {"prod", "a\"b", "café"};
    full.notes = "line one\nline two";
    full.auth_method = AuthMethod::Key;
    full.key_id = "k1";
    full.color = "#A1B2C3";
    const Host first = create(full);
    // The three hosts differ in which optional fields are filled: nearly all, only the jump host,
    // and none. Both the present and the absent form of a field are thus compared.
    HostInput jump = host_input("Bastion");
    jump.proxy_jump_host_id = first.id;
    create(jump);
    create(host_input("apple"));
    (void)value_of(runtime::block_on(hosts::touch_last_used(pool(), first.id)));
    // Tags stored by hand in forms the writer would not use are read as JSON, then written.
    m_db.execute("UPDATE hosts SET tags = ' [ \"x\" , \"\\u00e9\" ] ' WHERE label = 'apple'");
    // Reading the hosts and encoding them is the reference here, so a change to the encoding must
    // reach both paths or this fails.
    EXPECT_EQ(text(), json::write(json::encode(list())));
}

TEST_F(HostsRepositoryTest, TouchStampsLastUseAndUpdateWithOneTime) {
    const Host web = create(host_input("web"));
    // An old time makes the new stamp certain to be greater.
    m_db.execute("UPDATE hosts SET updated_at = 1");
    const Host touched = runtime::block_on(hosts::touch_last_used(pool(), web.id)).value();
    ASSERT_TRUE(touched.last_used_at.has_value());
    // Both columns must get one and the same time; two separate clock readings could differ.
    EXPECT_EQ(*touched.last_used_at, touched.updated_at);
    EXPECT_GT(touched.updated_at, 1);
    EXPECT_EQ(touched.created_at, web.created_at);
    auto missing = runtime::block_on(hosts::touch_last_used(pool(), "host_missing"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), AppError::not_found("Host"));
}

TEST_F(HostsRepositoryTest, ARowThatDoesNotConvertFailsTheReadAndTheWholeList) {
    const Host good = create(host_input("good"));
    // One row that cannot be turned into a host. The columns text is pasted into the INSERT as it
    // stands, so its values must keep the order tags, port, auth_method.
    struct Case {
        const char* what;
        const char* columns; // tags, port, auth_method
    };
    // In each case two of the three values are valid, so the failure can come only from the one
    // named. 70000 is beyond the largest port, 65535, and "Key" fails because the text is matched
    // with its case.
    const Case cases[] = {
        {"tags holding a number", "'[1]', 22, 'password'"}, {"tags an object", "'{}', 22, 'password'"},
        {"tags not JSON", "'prod', 22, 'password'"},        {"port 70000", "'[]', 70000, 'password'"},
        {"auth method in capitals", "'[]', 22, 'Key'"},
    };
    // Set up before the first failing read, so that it covers the whole loop.
    test_support::LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // SQLite would refuse values that break a CHECK constraint, so checking is turned off for
        // this insert. The setting belongs to the connection, so it is turned back on in the same
        // batch, before anything else uses that connection.
        m_db.execute(std::string("PRAGMA ignore_check_constraints = ON; "
                                 "INSERT INTO hosts (id, label, address, username, tags, port, auth_method, "
                                 "created_at, updated_at) VALUES ('bad', 'bad', 'a', 'u', ") +
                     c.columns + ", 1, 1); PRAGMA ignore_check_constraints = OFF;");
        auto bad = runtime::block_on(hosts::get_host(pool(), "bad"));
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error(), AppError::database());
        // One bad row fails the whole list, in both its forms, instead of being left out of it.
        auto all = runtime::block_on(hosts::list_hosts(pool()));
        ASSERT_FALSE(all.has_value());
        EXPECT_EQ(all.error(), AppError::database());
        auto text = runtime::block_on(hosts::list_hosts_json(pool()));
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error(), AppError::database());
        EXPECT_EQ(get(good.id), good);
        // The next case inserts a row with the same id, so this one has to go first.
        m_db.execute("DELETE FROM hosts WHERE id = 'bad'");
    }
    // A row that does not convert gives the database error to the caller but must not be logged as
    // a failed database operation.
    EXPECT_EQ(log.count("database operation failed"), 0u);
}

TEST_F(HostsRepositoryTest, AKeyInUseCannotBeDeleted) {
    add_key("k1");
    HostInput keyed = host_input("web");
    keyed.auth_method = AuthMethod::Key;
    keyed.key_id = "k1";
    const Host web = create(keyed);

    auto lease = pool()->acquire();
    ASSERT_TRUE(lease.has_value());
    // The statement runs directly on a connection, without the keys repository, so the refusal and
    // its text must already come from this layer.
    auto deleted = (*lease)->execute("DELETE FROM keys WHERE id = 'k1'");
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error(),
              AppError::conflict("This key is still assigned to a host. Change that host to another key first, or "
                                 "re-import the private key to restore it."));
    EXPECT_EQ(get(web.id).key_id, "k1");
}

} // namespace
