// The SSH terminal commands dispatched in-process against a real sshd on loopback: the server-key
// decision, terminal input and output, every connect failure, the ends of a session and the exit.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/command_table.h"
#include "app/lifecycle.h"
#include "command_harness.h"
#include "commands/ssh.h"
#include "commands/terminal_input.h"
#include "runtime/runtime.h"
#include "services/keyring/os_keyring_service.h"
#include "services/keys/ssh_wire.h"
#include "services/ssh/service.h"
#include "storage/app_state.h"
#include "support/database.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/secret_service.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

#include "ssh_session_fixture.h"

namespace {

using namespace std::chrono_literals;
using test_support::decoded_output;
using test_support::error_record;
using test_support::Event;
using test_support::TestSshd;
using SshCommandsTest = test_support::SshSessionTest;

// The connect limit lowered from 8 s to 4 s before the service is built, so that a wait past it
// costs less.
struct ShortConnectLimit {
    test_support::ScopedEnv connect_limit{"HARBREK_SSH_CONNECT_TIMEOUT", "4"};
};
// Bases are built in the order listed, so the variable is set before the fixture's constructor
// builds the SSH service. With the two swapped, the service would be built without the lowered
// limit.
class SshShortConnectLimitTest : private ShortConnectLimit, public test_support::SshSessionTest {};

// Uses start instead of the connect helper, which would accept the key at once: here the question
// has to stay open while other commands run.
TEST_F(SshShortConnectLimitTest, AnUnknownServerKeyIsPutToTheUserAndRememberedOnceAccepted) {
    auto pending = start("ssh_connect", request(m_sshd.port()));
    auto asked = m_events.wait_for([](const Event& e) { return e.name == "ssh:host-key"; });
    ASSERT_TRUE(asked);
    // Both timing checks below count from the moment the question was seen.
    const auto asked_at = std::chrono::steady_clock::now();
    const std::string id = asked->payload["sessionId"];
    const json::Value expected_challenge = {
        {"sessionId", id},          {"address", "127.0.0.1:" + std::to_string(m_sshd.port())},
        {"port", m_sshd.port()},    {"algorithm", "ed25519"},
        {"keyType", "ssh-ed25519"}, {"fingerprint", m_sshd.fingerprint()},
        {"alreadyKnown", false},    {"conflict", false}};
    EXPECT_EQ(asked->payload, expected_challenge);
    // The raw text is compared as well, since it fixes the spacing and the order in which the keys
    // are written, which the page receives as they stand.
    EXPECT_EQ(asked->text, "{\"sessionId\":\"" + id + "\",\"address\":\"127.0.0.1:" + std::to_string(m_sshd.port()) +
                               "\",\"port\":" + std::to_string(m_sshd.port()) +
                               ",\"algorithm\":\"ed25519\",\"keyType\":\"ssh-ed25519\",\"fingerprint\":\"" +
                               m_sshd.fingerprint() + "\",\"alreadyKnown\":false,\"conflict\":false}");

    // The connect waits for the user without holding up other commands, and its connect limit
    // does not run while it waits: a silent server's connect meanwhile runs out of that limit (the
    // lowered one, well before 8 s), and the waiting connect outlasts it.
    EXPECT_EQ(rejected("ssh_accept_host_key", {{"sessionId", "no-such-session"}}),
              error_record("NOT_FOUND", "Host key challenge was not found."));
    EXPECT_TRUE(call("sessions_list", json::Value::object()).ok);
    test_support::SilentListener silent;
    // Blocks until the silent connect is rejected, which uses up about 4 of the 5 seconds waited
    // for below.
    EXPECT_EQ(rejected("ssh_connect", request(silent.port())),
              error_record("CONFLICT", "The remote host did not respond in time."));
    // 7 s lies between the lowered limit of 4 s and the usual 8 s, so this fails if the lowered
    // limit was not picked up.
    EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 7s);
    // One second past the 4 s limit. If the limit ran during the question, the connect would have
    // been rejected by now and the look at the future below would find it ready.
    std::this_thread::sleep_until(asked_at + 5s);
    ASSERT_EQ(pending.wait_for(0s), std::future_status::timeout);
    ASSERT_TRUE(call("ssh_accept_host_key", {{"sessionId", id}}).ok);

    // Checked before get(), which would block without a bound if the accept did not release the
    // connect.
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    auto reply = pending.get();
    ASSERT_TRUE(reply.ok) << json::write(reply.value);
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.value.items())
        keys.push_back(key);
    // Comparing the whole list fixes the order of the keys and also fails on an extra one, such as
    // a credential copied from the request.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "hostId", "hostLabel", "address", "port", "status", "startedAt"}));
    // The id announced with the question is the one the session keeps, so the page can tie the two
    // together.
    EXPECT_EQ(reply.value["id"], id);
    EXPECT_EQ(reply.value["status"], "connected");
    // The question sits between connecting and authenticating: the login starts after the key has
    // been accepted.
    EXPECT_EQ(m_events.trail(id),
              (std::vector<std::string>{"ssh:status connecting/null", "ssh:host-key", "ssh:status authenticating/null",
                                        "ssh:status opening_pty/null", "ssh:status connected/null"}));
    EXPECT_EQ(known_host_rows(), 1u);

    const auto before = m_events.all().size();
    auto second = start("ssh_connect", request(m_sshd.port()));
    ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(second.get().ok);
    // No waiting is needed: the connect has already replied, and a question would have had to come
    // before that. Starting at `before` skips the question of the first connect.
    EXPECT_FALSE(m_events.wait_for([](const Event& e) { return e.name == "ssh:host-key"; }, 0ms, before));
    // The second connect opens a session of its own beside the first, although both name the same
    // host.
    EXPECT_EQ(call("sessions_list", json::Value::object()).value.size(), 2u);
}

// The order of the passes matters. Rejecting must leave the old key stored, so that the accepting
// pass meets the same conflict; after an accept there would be no conflict left to reject.
TEST_F(SshCommandsTest, AChangedServerKeyIsAConflictThatRejectRefusesAndAcceptReplaces) {
    // Stores the server's first key, without which the new one would be unknown rather than in
    // conflict.
    connect();
    const auto old_fingerprint = m_sshd.fingerprint();
    m_sshd.restart_with_new_host_key();
    const auto new_fingerprint = m_sshd.fingerprint();
    ASSERT_NE(old_fingerprint, new_fingerprint);

    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "accept" : "reject");
        const auto before = m_events.all().size();
        auto pending = start("ssh_connect", request(m_sshd.port()));
        // Searching from `before` keeps the second pass from finding the question of the first,
        // whose session is already over.
        auto asked = m_events.wait_for([](const Event& e) { return e.name == "ssh:host-key"; }, 20s, before);
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->payload["conflict"], true);
        EXPECT_EQ(asked->payload["fingerprint"], new_fingerprint);
        const std::string id = asked->payload["sessionId"];
        ASSERT_TRUE(call(accept ? "ssh_accept_host_key" : "ssh_reject_host_key", {{"sessionId", id}}).ok);
        ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
        auto reply = pending.get();
        if (accept) {
            EXPECT_TRUE(reply.ok);
            // What accepting did to the stored key is checked after the loop.
            continue;
        }
        // The reply stays general, while the ssh:error event names the address and adds a cause.
        // Just the start of that message is compared, as the cause is left open.
        EXPECT_EQ(json::write(reply.value), error_record("CONFLICT", "Could not connect to the remote host."));
        auto error = m_events.wait_for([&](const Event& e) { return e.name == "ssh:error" && e.payload["sessionId"] == id; });
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->payload["message"].get<std::string>().starts_with("Could not connect to 127.0.0.1: "));
        EXPECT_EQ(m_events.trail(id).back(), "ssh:status failed/network");
        auto rows = call("known_hosts_list", json::Value::object()).value;
        ASSERT_EQ(rows.size(), 1u);
        // Rejecting neither replaced the stored key nor added a second row.
        EXPECT_EQ(rows[0]["fingerprint"], old_fingerprint);
    }
    auto rows = call("known_hosts_list", json::Value::object()).value;
    // Still one row: the accepted key took the place of the old one instead of being added beside
    // it.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["fingerprint"], new_fingerprint);
    EXPECT_EQ(rows[0]["algorithm"], "ed25519");
}

TEST_F(SshCommandsTest, InputReachesTheShellAndTheTerminalSizeFollowsTheRule) {
    const auto id = connect();
    // The terminal echoes the typed line, which holds "$((40+2))". "hi-42" can come from the
    // shell's own output alone, so it proves that the command ran.
    type(id, "echo hi-$((40+2))\r");
    EXPECT_TRUE(output_contains(id, "hi-42"));
    // The same route with encoded input: the prefix is taken off and the rest decoded before it is
    // sent, and the shell works out 6*7.
    type(id, "base64:" + services::keys::base64_encode(services::keys::as_bytes("echo b64-$((6*7))\r"),
                                                       services::keys::Padding::Yes));
    EXPECT_TRUE(output_contains(id, "b64-42"));

    type(id, "echo term=$TERM\r");
    EXPECT_TRUE(output_contains(id, "term=xterm-256color"));
    type(id, "echo size=$(stty size)\r");
    // stty prints rows before columns. The connect asked for 0 by 0, so this is the default size.
    EXPECT_TRUE(output_contains(id, "size=24 80"));
    const auto before = m_events.all().size();
    ASSERT_TRUE(call("ssh_resize", {{"sessionId", id}, {"cols", 1000}, {"rows", 1000}}).ok);
    type(id, "echo size=$(stty size)\r");
    // A request for 1000 by 1000 is cut to 200 rows and 500 columns, and the shell sees the new
    // size without reconnecting.
    EXPECT_TRUE(output_contains(id, "size=200 500", before));

    EXPECT_EQ(rejected("ssh_write", {{"sessionId", "unknown"}, {"data", "x"}}),
              error_record("NOT_FOUND", "Session was not found."));
}

// Shows that holding back output does not hold back input, and that the held output arrives in the
// end. Progress is read from a file the shell creates, since its output can't be seen meanwhile.
TEST_F(SshCommandsTest, OutputTheConsumerHoldsBackStaysUnreadUntilTheGateOpens) {
    // Has to come before the connect, because the gate applies to streams opened after it. It is
    // not paused yet, so the connect goes through normally.
    auto gate = m_events.hold_back_output();
    const auto id = connect();
    ASSERT_FALSE(id.empty());
    const test_support::TempDir folder;
    // Lets the login shell create the marker file even if it runs as another user than the test.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    const auto marker = folder.path() / "ran";

    gate->pause();
    const auto held_from = m_events.all().size();
    // The shell echoes the line before it runs it: once the file exists, the echo has been sent.
    type(id, "echo HELD-$((40+2)) > " + marker.string() + "\r");
    const auto ran_by = std::chrono::steady_clock::now() + 15s;
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < ran_by)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(marker)) << "input reaches the server while output is held back";
    const auto seen = m_events.all();
    for (std::size_t i = held_from; i < seen.size(); ++i) {
        const auto& event = seen[i];
        // Only the typed text counts. A prompt that was already on its way when the gate was
        // paused may still arrive without failing the test.
        EXPECT_FALSE(event.name == "ssh:data" && decoded_output(event).find("HELD") != std::string::npos)
            << "output was read while held back";
    }

    gate->resume();
    // The unexpanded text is the echo of the typed line, sent while the gate was paused, so it was
    // kept and not dropped.
    EXPECT_TRUE(output_contains(id, "echo HELD-$((40+2))", held_from));
    type(id, "cat " + marker.string() + "\r");
    // The command's result went into the file, so it takes a cat to show it. This also proves that
    // output flows again.
    EXPECT_TRUE(output_contains(id, "HELD-42", held_from));
}

// Covers three stages of refusal: a login that fails after a session was announced, a request the
// command turns down without any event, and arguments refused before the command runs.
TEST_F(SshCommandsTest, ConnectFailuresReportTheirMessagesAndReasons) {
    connect(); // the server key is known from here on
    struct Case {
        const char* name;
        json::Value overrides;
        std::string rejection;
        const char* event_message; // nullptr: no event at all
        const char* reason;
    };
    const Case cases[] = {
        {"wrong password", {{"password", "wrong"}}, error_record("CONFLICT", "Authentication failed."),
         "Authentication failed.", "authentication"},
        {"empty password", {{"password", ""}}, error_record("VALIDATION", "A password is required to connect."),
         "A password is required to connect.", "authentication"},
        {"agent", {{"authMethod", "agent"}},
         error_record("VALIDATION", "SSH agent authentication is not enabled in Phase 4."), nullptr, nullptr},
        {"key without a saved key", {{"authMethod", "key"}},
         error_record("VALIDATION", "Select a saved private key to connect."), nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = m_events.all().size();
        EXPECT_EQ(rejected("ssh_connect", request(m_sshd.port(), c.overrides)), c.rejection);
        if (!c.event_message) {
            // The absence of an event can't be waited for, so a late one is given 200 ms to show
            // up before the count is compared.
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(m_events.all().size(), before);
            continue;
        }
        // From `before`, so that the error of the previous case is not taken for this one.
        auto error = m_events.wait_for([](const Event& e) { return e.name == "ssh:error"; }, 5s, before);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->payload["message"], c.event_message);
        // The rejection carries no session id, so the event is the way to find the trail of the
        // failed attempt.
        const std::string id = error->payload["sessionId"];
        EXPECT_EQ(m_events.trail(id).back(), std::string("ssh:status failed/") + c.reason);
    }

    // Refused by the bridge before anything runs.
    for (const auto& bad : {json::Value{{"port", 70000}}, json::Value{{"authMethod", "Password"}}}) {
        // 70000 does not fit a 16-bit port, which is why it goes in as an override instead of
        // through request's own parameter. "Password" differs from the accepted "password" in its
        // capital letter.
        const auto before = m_events.all().size();
        auto reply = call("ssh_connect", request(m_sshd.port(), bad));
        EXPECT_FALSE(reply.ok);
        // A refusal at this stage is a bare string, whereas the command's own errors are records
        // with a code.
        EXPECT_TRUE(reply.value.is_string()) << json::write(reply.value);
        EXPECT_EQ(m_events.all().size(), before);
    }
}

// How many disconnect messages with this reason and description the server has logged, in lines
// such as "Received disconnect from 127.0.0.1 port 40022:11: auth failed [preauth]".
std::size_t logged_disconnects(const TestSshd& server, const std::string& reason_and_description) {
    // Reads the whole log on each call, so the count is a running total. The colon put before the
    // reason makes ":11: auth failed" match in "port 40022:11: auth failed" but keeps "11" from
    // matching the end of a longer number.
    std::istringstream log(server.log());
    std::size_t count = 0;
    for (std::string line; std::getline(log, line);)
        if (line.find("Received disconnect from ") != std::string::npos &&
            line.find(":" + reason_and_description) != std::string::npos)
            ++count;
    return count;
}

// Whether the server logs such a message beyond the `before` it had; polled, since sshd may write
// it after the command answered.
bool server_logged_disconnect(const TestSshd& server, const std::string& reason_and_description,
                              std::size_t before = 0) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The count has to exceed `before`: with one message logged earlier, a second must appear. It
    // is checked ahead of the deadline, so a message already there returns at once.
    while (logged_disconnects(server, reason_and_description) <= before) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Checks the server's side of a failure: its log must show the reason and description the client
// sent when disconnecting, which the command's reply can't prove.
TEST_F(SshCommandsTest, AFailedConnectTellsTheServerWhyItDisconnects) {
    connect(); // the server key is known from here on
    struct Case {
        const char* name;
        json::Value overrides;
        std::string rejection;
    };
    const Case refusals[] = {
        {"wrong password", {{"password", "wrong"}}, error_record("CONFLICT", "Authentication failed.")},
        // Refused before any password is offered: the goodbye is the one message after the key exchange.
        {"empty password", {{"password", ""}}, error_record("VALIDATION", "A password is required to connect.")},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        // Both cases log the same text, so the second has to raise the total from 1 to 2 instead
        // of finding the message of the first.
        const auto before = logged_disconnects(m_sshd, "11: auth failed");
        EXPECT_EQ(rejected("ssh_connect", request(m_sshd.port(), c.overrides)), c.rejection);
        EXPECT_TRUE(server_logged_disconnect(m_sshd, "11: auth failed", before)) << m_sshd.log();
    }

    // The same host key, but no session channel allowed.
    m_sshd.restart_with_max_sessions(0);
    // Key and password are right this time, so the connect gets past the login and fails when it
    // asks for a channel.
    EXPECT_EQ(rejected("ssh_connect", request(m_sshd.port())),
              error_record("CONFLICT", "The remote host refused the channel."));
    EXPECT_TRUE(server_logged_disconnect(m_sshd, "11: channel failed")) << m_sshd.log();
    // The general goodbye text must not appear, as it would mean that some disconnect went out
    // without its specific reason.
    EXPECT_EQ(m_sshd.log().find("Bye Bye"), std::string::npos) << m_sshd.log();
}

// Runs with the usual limit, unlike the test with the lowered one, so it takes about 8 s.
TEST_F(SshCommandsTest, AServerThatNeverAnswersTimesOutAfterEightSeconds) {
    test_support::SilentListener silent;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(rejected("ssh_connect", request(silent.port())),
              error_record("CONFLICT", "The remote host did not respond in time."));
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound rules out a connect that failed for another reason straight away; the upper
    // one leaves room for a slow machine.
    EXPECT_GE(took, 7s);
    EXPECT_LE(took, 12s);
    auto error = m_events.wait_for([](const Event& e) { return e.name == "ssh:error"; });
    ASSERT_TRUE(error);
    // The event names the address, which the reply leaves out.
    EXPECT_EQ(error->payload["message"], "Connection to 127.0.0.1 timed out.");
    EXPECT_EQ(m_events.trail(error->payload["sessionId"]).back(), "ssh:status failed/network");
}

// Follows one key through four states: usable, ambiguous in the keychain, usable again and gone.
// The two broken states must give the same error.
TEST_F(SshCommandsTest, KeyAuthenticationUsesTheSavedKeyAndAClearedSecretIsAKeychainError) {
    // Gives the test direct access to the stored secrets, so it can change them without the app's
    // commands knowing.
    auto& secrets = test_support::shared_secret_service();
    auto key = call("keys_create", {{"input", {{"name", "ssh test key"}}}});
    ASSERT_TRUE(key.ok) << json::write(key.value);
    const std::string key_id = key.value["id"];
    // The server must list the public key before the first login with it.
    m_sshd.authorize(key.value["publicKey"]);

    // The null password replaces the valid default, so the key is what logs in.
    const auto id = connect({{"authMethod", "key"}, {"privateKey", key_id}, {"password", nullptr}});
    EXPECT_EQ(m_events.trail(id).back(), "ssh:status connected/null");

    // A second item matching the key's entry (one more attribute): which secret is meant is unknown.
    const std::string unloadable = error_record(
        "KEYCHAIN", "The selected key could not be loaded from the keychain. Open Manage keys and import the same "
                    "private key file again to restore it.");
    // The extra attribute makes this a separate item instead of overwriting the first, while a
    // lookup by service and username now matches both.
    secrets.store({{"service", "Harbrek"}, {"username", "key:" + key_id}, {"copy", "second"}}, "not a key");
    // This request still holds the valid password, so the rejection also shows that a key that
    // can't be loaded does not fall back to a password login.
    EXPECT_EQ(rejected("ssh_connect", request(m_sshd.port(), {{"authMethod", "key"}, {"privateKey", key_id}})),
              unloadable);
    // Selects by the attribute that only the second item has, leaving the real key in place.
    secrets.clear({{"copy", "second"}});
    // Connecting again proves that the key itself was unharmed and the second item was the cause.
    connect({{"authMethod", "key"}, {"privateKey", key_id}, {"password", nullptr}});

    // Removes the secret while the saved key's own entry stays, so the key is still known but has
    // nothing to load.
    secrets.clear("Harbrek", "key:" + key_id);
    EXPECT_EQ(rejected("ssh_connect", request(m_sshd.port(), {{"authMethod", "key"}, {"privateKey", key_id}})),
              unloadable);
}

TEST_F(SshCommandsTest, EachEndOfASessionReportsItsReason) {
    // The user's disconnect: removed at once, and the loop reports disconnecting then disconnected.
    const auto closed = connect();
    ASSERT_TRUE(call("ssh_disconnect", {{"sessionId", closed}}).ok);
    // The command answers without waiting for the loop, so the final status has to be waited for
    // before the trail is read.
    EXPECT_TRUE(status_reached(closed, "disconnected", "user"));
    auto trail = m_events.trail(closed);
    EXPECT_EQ(std::count(trail.begin(), trail.end(), "ssh:removed user"), 1);
    auto disconnecting = std::find(trail.begin(), trail.end(), "ssh:status disconnecting/user");
    auto disconnected = std::find(trail.begin(), trail.end(), "ssh:status disconnected/user");
    // The wait above ensures that the disconnected entry exists. If the disconnecting one were
    // missing, its iterator would be end(), which is not smaller, and the check would fail as
    // well.
    EXPECT_LT(disconnecting, disconnected);
    EXPECT_EQ(rejected("ssh_disconnect", {{"sessionId", closed}}), error_record("NOT_FOUND", "Session was not found."));

    struct Case {
        const char* name;
        std::function<void(const std::string&)> end;
        const char* reason;
    };
    // The reason depends on how the shell ended: a normal exit counts as the user's doing, while a
    // shell killed by a signal or a lost connection counts as a network failure.
    const Case cases[] = {
        {"exit typed", [&](const std::string& id) { type(id, "exit\r"); }, "user"},
        {"shell killed", [&](const std::string& id) { type(id, "kill -9 $$\r"); }, "network"},
        {"connection killed",
         [&](const std::string&) {
             for (pid_t pid : m_sshd.connection_pids())
                 ::kill(pid, SIGKILL);
         },
         "network"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = connect();
        type(id, "echo ready-$((1+1))\r");
        // Waits for a running shell, so that the end hits an established session and not one still
        // starting up.
        ASSERT_TRUE(output_contains(id, "ready-2"));
        c.end(id);
        EXPECT_TRUE(status_reached(id, "disconnected", c.reason));
        // Gives a second disconnected status time to arrive, so that the count of one below means
        // something.
        std::this_thread::sleep_for(300ms);
        auto ends = m_events.trail(id);
        // Matches on the prefix, so a duplicate with a different reason is counted too.
        EXPECT_EQ(std::count_if(ends.begin(), ends.end(), [](const auto& l) { return l.starts_with("ssh:status disconnected"); }), 1);
        // Still listed, with its last status, until the page removes it.
        auto listed = call("sessions_list", json::Value::object()).value;
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const auto& s) {
            return s["id"] == id && s["status"] == "disconnected";
        }));
        // Its loop has ended, so the disconnect cannot be queued; the session is removed all the same.
        EXPECT_EQ(rejected("ssh_disconnect", {{"sessionId", id}}), error_record("NOT_FOUND", "Session was not found."));
        // The error above did not stop the removal. The empty list also means that the next case
        // starts without sessions.
        EXPECT_TRUE(call("sessions_list", json::Value::object()).value.empty());
    }
}

// Exits twice: first with two healthy sessions, which must end well before the deadline, then with
// one that can't end, where the exit has to give up waiting. The second connect shows that the
// service still takes sessions after an exit.
TEST_F(SshCommandsTest, ExitDisconnectsEverySessionWithinTheDeadline) {
    test_support::LogCapture log;
    const auto first = connect();
    const auto second = connect();
    auto started = std::chrono::steady_clock::now();
    app::on_exit(m_app);
    // Far below the roughly 2 s deadline, so the exit returns as soon as the sessions are done
    // instead of waiting the deadline out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    for (const auto& id : {first, second}) {
        // The loop's status and the exit's removal come from two emitters with no order between them.
        EXPECT_TRUE(status_reached(id, "disconnected", "user"));
        auto trail = m_events.trail(id);
        EXPECT_EQ(std::count(trail.begin(), trail.end(), "ssh:removed user"), 1);
    }
    EXPECT_EQ(log.count("shutdown deadline reached"), 0u);
    // The exit removes the sessions from the list too, unlike a session that ends by itself and
    // stays listed.
    EXPECT_TRUE(call("sessions_list", json::Value::object()).value.empty());

    // A session whose loop is stuck behind input the server does not take.
    const auto stuck = connect();
    // Stopped processes keep their connection open but read nothing, so the client sees no error,
    // just a peer that takes no more data.
    for (pid_t pid : m_sshd.connection_pids())
        ::kill(pid, SIGSTOP);
    // 8 MiB is meant to be far more than the buffers on the way can take, so the loop stays busy
    // sending. The write itself still replies ok, as it does not wait for the server to take the
    // input.
    type(stuck, std::string(8 * 1024 * 1024, 'x'));
    started = std::chrono::steady_clock::now();
    app::on_exit(m_app);
    const auto took = std::chrono::steady_clock::now() - started;
    // The bounds place the deadline at about 2 s: the exit must wait for the stuck loop that long,
    // but not much longer.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 2500ms);
    // The capture has run since the start of the test, so this one message belongs to the second
    // exit.
    EXPECT_EQ(log.count("shutdown deadline reached"), 1u);
    auto stuck_trail = m_events.trail(stuck);
    // The removal is reported even though the loop never got to finish.
    EXPECT_EQ(std::count(stuck_trail.begin(), stuck_trail.end(), "ssh:removed user"), 1);
    // A stopped process does not act on most signals until it is continued, so the server's
    // processes are woken before the fixture is torn down.
    for (pid_t pid : m_sshd.connection_pids())
        ::kill(pid, SIGCONT);
}

TEST(SshInput, Base64PrefixIsDecodedLenientlyAndAnythingElseIsSentAsTyped) {
    struct Case {
        std::string data, bytes;
    };
    // "aGk" holds 18 bits: two bytes, "hi", and two spare bits that are dropped, so the padding is
    // not needed. Spaces, line breaks and characters outside the alphabet are skipped, which makes
    // "a*G!k" the same input. The prefix counts just at the very start and with its colon, so
    // "base64" and "say base64:aGk=" go out as typed.
    const Case cases[] = {
        {"", ""},
        {"base64:", ""},
        {"base64:aGk=", "hi"},
        {"base64:aGk", "hi"},
        {"base64: aG\nk=", "hi"},
        {"base64:a*G!k", "hi"},
        {"base64", "base64"},
        {"date", "date"},
        {"say base64:aGk=", "say base64:aGk="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(commands::decode_terminal_input(c.data), c.bytes);
    }
}

} // namespace
