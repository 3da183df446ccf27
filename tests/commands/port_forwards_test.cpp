// The port forward commands dispatched in-process through the command table, on a fresh migrated
// database: the stored forward as answered, refusals by the rules and by the bridge, list orders,
// update and delete, and the session commands' answers when there is no such forward or session.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "command_harness.h"
#include "services/port_forward/model_json.h"
#include "services/ssh/service.h"

namespace {

using test_support::bridge_text;
using test_support::error_record;

// Sends JSON argument text to the port_forwards commands and compares the answers with expected
// records or error texts. The fixture creates one host first, because a forward is stored only for
// a host that exists; the tests then create forwards on it and read them back through get and
// list. Refusals come in two forms: arguments that cannot be decoded give a bridge text naming the
// argument and command, while decoded input that breaks a rule or names an unknown row gives an
// error record with a code. Several tables use input that is wrong in two ways, which pins the
// order of the checks. The last test needs no command and encodes active forwards directly.
const std::string forward_not_found = error_record("NOT_FOUND", "Port forward was not found.");
const std::string host_not_found = error_record("NOT_FOUND", "Host was not found.");
const std::string session_not_found = error_record("NOT_FOUND", "Session was not found.");

class PortForwardCommandsTest : public test_support::CommandHarness {
protected:
    // The service must be in the application state before a session command is dispatched. No test
    // here opens a session, so any session id is unknown to it.
    PortForwardCommandsTest() {
        m_app.state.add(std::make_shared<services::ssh::service::SshService>(nullptr, m_db.pool(), events::Emitter()));
        m_host = create_host("web");
    }

    // Returns the new host's id. The label is pasted into the JSON unescaped, so it must not
    // contain quotes or backslashes. Hosts made here differ only in label and id.
    std::string create_host(std::string_view label) {
        return ok("hosts_create",
                  R"({"input":{"label":")" + std::string(label) +
                      R"(","address":"10.0.0.5","port":22,"username":"root","authMethod":"agent"}})")["id"]
            .get<std::string>();
    }

    // {"input":{"hostId":host,"label":label,"kind":"local","bindPort":18080,"targetPort":8000<extra>}}
    static std::string input(std::string_view host, std::string_view label, std::string_view extra = "",
                             std::string_view kind = "local") {
        // The extra text lands inside the input object after targetPort, so it must begin with a
        // comma, as in ,"enabled":true. The result starts with the outer brace, which the update
        // cases cut off to put an id key in front.
        return R"({"input":{"hostId":")" + std::string(host) + R"(","label":")" + std::string(label) + R"(","kind":")" +
               std::string(kind) + R"(","bindPort":18080,"targetPort":8000)" + std::string(extra) + "}}";
    }

    // Goes through the real create command, so the returned record holds the generated id and the
    // stored, trimmed values.
    json::Record create(std::string_view host, std::string_view label, std::string_view extra = "",
                        std::string_view kind = "local") {
        return ok("port_forwards_create", input(host, label, extra, kind));
    }

    // "host label/forward label" of each listed forward.
    std::vector<std::string> listed(const std::string& args) {
        std::vector<std::string> out;
        for (const auto& forward : ok("port_forwards_list", args)) {
            const std::string host = forward["hostId"];
            // Generated ids are turned into fixed names so that expected lists can be written as
            // literals. An id belonging to neither host is kept as it is and shows up in the
            // failure message.
            out.push_back((host == m_host    ? "web"
                           : host == m_other ? "db"
                                             : host) +
                          "/" + forward["label"].get<std::string>());
        }
        return out;
    }

    std::string m_host;
    // Empty until a test creates the second host; tests that list or move forwards between hosts
    // set it first.
    std::string m_other;
};

TEST_F(PortForwardCommandsTest, CreateAnswersTheStoredForwardWithItsDefaults) {
    EXPECT_EQ(json::write(ok("port_forwards_list", "{}")), "[]");
    const auto created =
        ok("port_forwards_create", R"({"input":{"hostId":")" + m_host +
                                       R"(","label":"web","kind":"local","bindPort":18080,"targetPort":8000}})");
    const std::string id = created["id"];
    // The creation time is taken from the answer and expected again as updatedAt below, so a new
    // forward must carry the same value in both.
    const std::string time = std::to_string(created["createdAt"].get<std::int64_t>());
    // Comparing the written text rather than single fields also fixes the key order and shows that
    // an absent target host is written as null instead of being left out.
    EXPECT_EQ(json::write(created), R"({"id":")" + id + R"(","hostId":")" + m_host +
                                        R"(","label":"web","kind":"local","bindHost":"127.0.0.1","bindPort":18080,)"
                                        R"("targetHost":null,"targetPort":8000,"enabled":false,"createdAt":)" +
                                        time + R"(,"updatedAt":)" + time + "}");
    EXPECT_EQ(ok("port_forwards_get", R"({"id":")" + id + R"("})"), created);
    EXPECT_EQ(ok("port_forwards_list", "{}"), json::Record::array({created}));

    // Trimmed texts; unknown keys are ignored; a remote forward needs no target host and a dynamic
    // one no target port.
    const auto full = create(m_host, "  db ",
                             R"(,"bindHost":" 0.0.0.0 ","targetHost":" db.internal ",)"
                             R"("enabled":true,"id":"mine","createdAt":1)");
    // An id or creation time sent by the caller must not reach the stored row; both are among the
    // ignored keys.
    EXPECT_NE(full["id"], "mine");
    EXPECT_EQ(full["label"], "db");
    EXPECT_EQ(full["bindHost"], "0.0.0.0");
    EXPECT_EQ(full["targetHost"], "db.internal");
    EXPECT_EQ(full["enabled"], true);
    EXPECT_NE(full["createdAt"], 1);
    const auto remote = create(m_host, "r", R"(,"targetHost":null)", "remote");
    EXPECT_TRUE(remote["targetHost"].is_null());
    EXPECT_EQ(remote["kind"], "remote");
    // Written out in full because the input helper always sends a targetPort, which this case has
    // to leave out.
    const auto socks = ok("port_forwards_create", R"({"input":{"hostId":")" + m_host +
                                                      R"(","label":"socks","kind":"dynamic","bindPort":1080}})");
    EXPECT_TRUE(socks["targetPort"].is_null());
    EXPECT_EQ(socks["kind"], "dynamic");
}

TEST_F(PortForwardCommandsTest, CreateRefusesByTheRulesAndTheBridgeBeforeWriting) {
    const auto validation = [](std::string_view message) { return error_record("VALIDATION", message); };
    // Decoding failures all share this prefix; only the reason after the colon differs between the
    // cases.
    const auto bridge = [](std::string_view reason) {
        return bridge_text("invalid args `input` for command `port_forwards_create`: " + std::string(reason));
    };
    // Ends just after the comma inside the input object, so each case adds its remaining keys and
    // closes both braces itself.
    const std::string host_start = R"({"input":{"hostId":")" + m_host + R"(",)";
    // The rows pin both the order and the layer of each refusal. With label and host id both
    // empty, the label is reported. Bind port 0 fits a u16, so it decodes and then fails the range
    // rule, while 65536 is one past the u16 maximum and fails in decoding with a different text. A
    // host id of one blank counts as missing, but a real id with a blank in front is looked up
    // untrimmed and not found.
    const struct {
        const char* what;
        std::string args;
        std::string error;
    } cases[] = {
        {"blank label", input(m_host, "  "), validation("Port forward label is required.")},
        {"blank label and empty host id", input("", ""), validation("Port forward label is required.")},
        {"blank host id", input(" ", "web"), validation("Host id is required.")},
        {"bind port 0", host_start + R"("label":"w","kind":"local","bindPort":0,"targetPort":80}})",
         validation("Bind port must be between 1 and 65535.")},
        {"blank bind host", input(m_host, "web", R"(,"bindHost":"  ")"), validation("Bind host is required.")},
        {"local without target port", host_start + R"("label":"w","kind":"local","bindPort":18080}})",
         validation("Local and remote forwards require a target port.")},
        {"remote with null target port",
         host_start + R"("label":"w","kind":"remote","bindPort":18080,"targetPort":null}})",
         validation("Local and remote forwards require a target port.")},
        {"dynamic with target port 0", host_start + R"("label":"w","kind":"dynamic","bindPort":1080,"targetPort":0}})",
         validation("Target port must be between 1 and 65535.")},
        {"host id with a blank in front", input(" " + m_host, "web"), host_not_found},
        {"unknown host", input("host_0", "web"), host_not_found},
        {"null bind host", input(m_host, "web", R"(,"bindHost":null)"),
         bridge("invalid type: null, expected a string")},
        {"bind port past 65535", host_start + R"("label":"w","kind":"local","bindPort":65536,"targetPort":80}})",
         bridge("invalid value: integer `65536`, expected u16")},
        {"target port as text", host_start + R"("label":"w","kind":"local","bindPort":1,"targetPort":"80"}})",
         bridge(R"(invalid type: string "80", expected u16)")},
        {"kind in another case", input(m_host, "web", "", "Local"),
         bridge("unknown variant `Local`, expected one of `local`, `remote`, `dynamic`")},
        {"enabled as text", input(m_host, "web", R"(,"enabled":"yes")"),
         bridge(R"(invalid type: string "yes", expected a boolean)")},
        {"no label", host_start + R"("kind":"local","bindPort":1,"targetPort":80}})", bridge("missing field `label`")},
        {"no input", R"({"forward":{}})",
         bridge_text("invalid args `input` for command `port_forwards_create`: command port_forwards_create "
                     "missing required key input")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rejected("port_forwards_create", c.args), c.error);
    }
    // One check after the loop covers every case: had any refused create written a row, the list
    // would no longer be empty.
    EXPECT_EQ(json::write(ok("port_forwards_list", "{}")), "[]");
}

TEST_F(PortForwardCommandsTest, ListIsOrderedByHostThenLabelAndABlankHostIdListsEveryForward) {
    m_other = create_host("db");
    // Created out of order and in mixed case on purpose: plain byte order would put Beta before
    // alpha, whereas the expected order ignores case.
    for (const char* label : {"gamma", "Beta", "alpha"})
        create(m_host, label);
    // Same check on the second host: by bytes "Z" sorts before "e", yet echo has to come first.
    create(m_other, "Zulu");
    create(m_other, "echo");
    std::vector<std::string> web = {"web/alpha", "web/Beta", "web/gamma"};
    std::vector<std::string> db = {"db/echo", "db/Zulu"};
    // Hosts are ordered by id, not by label, and ids are generated, so which group leads is only
    // known at run time. This makes a copy, so appending to it leaves web and db intact for the
    // filtered checks.
    auto every = m_host < m_other ? web : db;
    for (const auto& entry : m_host < m_other ? db : web)
        every.push_back(entry);

    // Absent, null, empty and whitespace-only ids all mean no filter. The \t stays as two
    // characters in the raw string and becomes a tab when the JSON is parsed.
    for (const std::string args : {"{}", R"({"hostId":null})", R"({"hostId":""})", R"({"hostId":" \t "})"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(listed(args), every);
    }
    EXPECT_EQ(listed(R"({"hostId":")" + m_host + R"("})"), web);
    EXPECT_EQ(listed(R"({"hostId":")" + m_other + R"("})"), db);
    // Any other id is used as sent, without a host check.
    EXPECT_EQ(listed(R"({"hostId":" )" + m_host + R"("})"), std::vector<std::string>{});
    EXPECT_EQ(listed(R"({"hostId":"host_0"})"), std::vector<std::string>{});
    EXPECT_EQ(rejected("port_forwards_list", R"({"hostId":5})"),
              bridge_text("invalid args `hostId` for command `port_forwards_list`: invalid type: integer `5`, "
                          "expected a string"));

    // Deleting a host deletes its forwards from every listing.
    ok("hosts_delete", R"({"id":")" + m_host + R"("})");
    EXPECT_EQ(listed("{}"), db);
    // Filtering by the id of a deleted host gives an empty list, not an error.
    EXPECT_EQ(listed(R"({"hostId":")" + m_host + R"("})"), std::vector<std::string>{});
}

TEST_F(PortForwardCommandsTest, UpdateKeepsTheCreationTimeAndReplacesTheRest) {
    m_other = create_host("db");
    // Target host and enabled start with values other than their defaults, so the update that
    // omits them can show that they are reset rather than kept.
    const auto created = create(m_host, "web", R"(,"targetHost":"app","enabled":true)");
    const std::string id = created["id"];
    // Moves both times far into the past; otherwise an update that stamped a new creation time
    // within the same clock tick could go unnoticed. Without a WHERE clause it touches every row,
    // which here is the single forward.
    m_db.execute("UPDATE port_forwards SET created_at = 100, updated_at = 100");

    const auto updated =
        ok("port_forwards_update", R"({"id":")" + id + R"(","input":{"hostId":")" + m_other +
                                       R"(","label":" api ","kind":"remote","bindPort":2222,"targetPort":22}})");
    EXPECT_EQ(updated["createdAt"], 100);
    // Compared with the time from the create answer, not with the 100 now stored, so a value left
    // at 100 fails. Equality is allowed because both commands may run within the same tick.
    EXPECT_GE(updated["updatedAt"].get<std::int64_t>(), created["createdAt"].get<std::int64_t>());
    EXPECT_EQ(updated["hostId"], m_other);
    EXPECT_EQ(updated["label"], "api");
    EXPECT_EQ(updated["kind"], "remote");
    EXPECT_EQ(updated["bindHost"], "127.0.0.1");
    EXPECT_EQ(updated["bindPort"], 2222);
    EXPECT_TRUE(updated["targetHost"].is_null());
    EXPECT_EQ(updated["targetPort"], 22);
    EXPECT_EQ(updated["enabled"], false);
    EXPECT_EQ(ok("port_forwards_get", R"({"id":")" + id + R"("})"), updated);

    // The order of checks on update is input rules, then host, then forward: an unknown forward
    // with an unknown host reports the host, and a blank label is reported before either. Dropping
    // the first character of the input text removes its brace, so {"id":"nope", followed by
    // "input":{...}} forms one object.
    const struct {
        const char* what;
        std::string args;
        std::string error;
    } cases[] = {
        {"unknown forward", R"({"id":"nope",)" + input(m_host, "web").substr(1), forward_not_found},
        {"unknown forward and unknown host", R"({"id":"nope",)" + input("host_0", "web").substr(1), host_not_found},
        {"unknown host", R"({"id":")" + id + R"(",)" + input("host_0", "web").substr(1), host_not_found},
        {"blank label before the host", R"({"id":"nope",)" + input("host_0", " ").substr(1),
         error_record("VALIDATION", "Port forward label is required.")},
        {"no id", input(m_host, "web"),
         bridge_text("invalid args `id` for command `port_forwards_update`: command port_forwards_update missing "
                     "required key id")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rejected("port_forwards_update", c.args), c.error);
    }
    // The refused updates, including the one that names this forward's real id, must leave the
    // stored record as it was.
    EXPECT_EQ(ok("port_forwards_get", R"({"id":")" + id + R"("})"), updated);
}

TEST_F(PortForwardCommandsTest, GetAndDeleteReportAnUnknownForward) {
    const std::string id = create(m_host, "web")["id"];
    // The id is matched exactly: a blank in front makes it unknown instead of being trimmed away.
    EXPECT_EQ(rejected("port_forwards_get", R"({"id":" )" + id + R"("})"), forward_not_found);
    EXPECT_EQ(json::write(ok("port_forwards_delete", R"({"id":")" + id + R"("})")), "null");
    // Deleting is not idempotent for the caller: the second delete of the same id is an error.
    EXPECT_EQ(rejected("port_forwards_delete", R"({"id":")" + id + R"("})"), forward_not_found);
    EXPECT_EQ(rejected("port_forwards_get", R"({"id":")" + id + R"("})"), forward_not_found);
    EXPECT_EQ(rejected("port_forwards_get", R"({"id":7})"),
              bridge_text("invalid args `id` for command `port_forwards_get`: invalid type: integer `7`, expected a "
                          "string"));
}

TEST_F(PortForwardCommandsTest, SessionCommandsWithoutASessionReportTheForwardFirst) {
    const std::string id = create(m_host, "web")["id"];
    // Starting looks up the forward before the session, so an unknown forward wins even though s1
    // does not exist either. Stopping with the same two unknown ids reports the session instead.
    // Missing or null arguments are refused by the bridge before any lookup.
    const struct {
        const char* command;
        std::string args;
        std::string error;
    } cases[] = {
        {"port_forwards_start_session", R"({"sessionId":"s1","forwardId":"nope"})", forward_not_found},
        {"port_forwards_start_session", R"({"sessionId":"s1","forwardId":")" + id + R"("})", session_not_found},
        {"port_forwards_stop_session", R"({"sessionId":"s1","forwardId":"nope"})", session_not_found},
        {"port_forwards_apply_session", R"({"sessionId":"s1"})", session_not_found},
        {"port_forwards_active_list", R"({"sessionId":"s1"})", session_not_found},
        {"port_forwards_start_session", R"({"sessionId":"s1"})",
         bridge_text("invalid args `forwardId` for command `port_forwards_start_session`: command "
                     "port_forwards_start_session missing required key forwardId")},
        {"port_forwards_active_list", R"({"sessionId":null})",
         bridge_text("invalid args `sessionId` for command `port_forwards_active_list`: invalid type: null, "
                     "expected a string")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        EXPECT_EQ(rejected(c.command, c.args), c.error);
    }
}

// Uses no fixture, since encoding needs neither database nor application state.
TEST(ActivePortForwardJsonTest, EveryKeyInOrderWithNullsForWhatIsAbsent) {
    using services::port_forward::PortForwardKind;
    using services::port_forward::runtime::ActivePortForward;
    const ActivePortForward failed{.forward_id = "f1",
                                   .label = "socks",
                                   .kind = PortForwardKind::Dynamic,
                                   .bind_host = "127.0.0.1",
                                   .bind_port = 1080,
                                   .target_host = std::nullopt,
                                   .target_port = std::nullopt,
                                   .status = "failed",
                                   .error = "Address already in use"};
    // Encoding a vector gives an array of the same objects, and the enum value Dynamic is written
    // as lower-case "dynamic".
    EXPECT_EQ(json::write(json::encode(std::vector{failed})),
              R"([{"forwardId":"f1","label":"socks","kind":"dynamic","bindHost":"127.0.0.1","bindPort":1080,)"
              R"("targetHost":null,"targetPort":null,"status":"failed","error":"Address already in use"}])");
    // The reverse of the record above: both target fields are set and the error is absent, so each
    // optional field is seen once with a value and once as null.
    const ActivePortForward active{.forward_id = "f2",
                                   .label = "web",
                                   .kind = PortForwardKind::Remote,
                                   .bind_host = "0.0.0.0",
                                   .bind_port = 8080,
                                   .target_host = "127.0.0.1",
                                   .target_port = 80,
                                   .status = "active",
                                   .error = std::nullopt};
    EXPECT_EQ(json::write(json::encode(active)),
              R"({"forwardId":"f2","label":"web","kind":"remote","bindHost":"0.0.0.0","bindPort":8080,)"
              R"("targetHost":"127.0.0.1","targetPort":80,"status":"active","error":null})");
}

} // namespace
