// SshSessionTest: a real sshd on loopback, a fresh database, the SSH service and an event log;
// connects sessions through the ssh_connect command, accepting the server key when asked.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/lifecycle.h"
#include "command_harness.h"
#include "commands/context.h"
#include "json/json.h"
#include "services/keyring/os_keyring_service.h"
#include "services/keys/ssh_wire.h"
#include "services/ssh/service.h"
#include "storage/app_state.h"
#include "support/database.h"
#include "support/sshd.h"

namespace test_support {

using namespace std::chrono_literals;

// Drives the app's commands in-process and records the events they cause, so that a test can check
// both the reply and what was reported along the way. A call goes through app::dispatch and its
// reply comes back through a future, while emitted events reach the log as text, are parsed and
// appended under a mutex, and wake whoever is waiting. Tests note the log's size before an action
// and search from that index, which works because events are appended and not removed. The
// fixture's constructor fills the app handle before any command runs, and its destructor runs the
// app's exit while the server, log and database still exist.
struct Event {
    std::string name;
    json::Value payload;
    // The payload as written, keys in their emitted order.
    std::string text;
};

// Records every event; tests wait for the ones they expect.
class EventLog final : public events::Sink {
public:
    void deliver(std::string_view event, std::string text) override {
        std::lock_guard lock(m_mutex);
        // Parsed before `text` is moved into the record below, so that the parsed and the written
        // form are both kept.
        auto payload = json::parse(text).value();
        m_events.push_back({std::string(event), std::move(payload), std::move(text)});
        m_changed.notify_all();
    }

    // The first event from index `from` on that matches, waiting up to the timeout.
    template <class Match>
    std::optional<Event> wait_for(Match match, std::chrono::milliseconds timeout = 20s, std::size_t from = 0) {
        std::unique_lock lock(m_mutex);
        std::optional<Event> found;
        // The predicate runs once before any waiting, so an event already logged is found at once
        // and a timeout of 0ms is a plain look at the log. It runs with the mutex held: `match`
        // must not call back into this log.
        m_changed.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < m_events.size(); ++i) {
                if (match(m_events[i])) {
                    // Copied out, since a later event may reallocate the vector once the lock is
                    // released.
                    found = m_events[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // A snapshot, so callers can walk it without the lock. Its size also serves as the `from`
    // index for events still to come.
    std::vector<Event> all() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    // From now on every new output stream is held back through this one gate, as a consumer that
    // falls behind would do.
    std::shared_ptr<events::FlowGate> hold_back_output() {
        std::lock_guard lock(m_mutex);
        m_gate = std::make_shared<events::FlowGate>();
        return m_gate;
    }
    std::shared_ptr<events::FlowGate> gate(std::string_view) override {
        std::lock_guard lock(m_mutex);
        // Null until hold_back_output is called. The argument is ignored, so one gate serves
        // whatever stream asks.
        return m_gate;
    }

    // "name status/reason" of every event of the session, in order ("ssh:status connecting/null").
    std::vector<std::string> trail(const std::string& session_id) const {
        std::vector<std::string> out;
        for (const auto& event : all()) {
            // Terminal output is left out because the number of chunks it arrives in varies, which
            // would make exact trails unrepeatable. An event without a sessionId reads as "" and
            // is skipped too.
            if (event.payload.value("sessionId", "") != session_id || event.name == "ssh:data")
                continue;
            std::string line = event.name;
            if (event.name == "ssh:status")
                line += " " + event.payload["status"].get<std::string>() + "/" +
                        (event.payload["reason"].is_null() ? "null" : event.payload["reason"].get<std::string>());
            if (event.name == "ssh:removed")
                line += " " + event.payload["reason"].get<std::string>();
            out.push_back(line);
        }
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::shared_ptr<events::FlowGate> m_gate;
};

// Data that does not decode gives "", so a search for a marker in it finds nothing instead of
// failing.
inline std::string decoded_output(const Event& event) {
    auto bytes = services::keys::base64_decode(event.payload["data"].get<std::string>());
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

class SshSessionTest : public ::testing::Test {
protected:
    SshSessionTest() {
        // Set before the SSH service is built below, since the service is handed this emitter.
        m_app.events = events::Emitter(m_event_log);
        m_app.state.add(std::make_shared<storage::AppState>(storage::AppState{m_db.pool()}));
        // One keyring object is shared by the app state and the SSH service.
        std::shared_ptr<services::keyring::KeyringService> secret_store =
            std::make_shared<services::keyring::OsKeyringService>("Harbrek");
        m_app.state.add(secret_store);
        m_app.state.add(std::make_shared<services::ssh::service::SshService>(secret_store, m_db.pool(), m_app.events));
    }

    // The body runs before the members are destroyed, so sessions end while the server and the
    // database are still there. It also runs after a test that has already called on_exit itself.
    ~SshSessionTest() override { app::on_exit(m_app); }

    // Starts a call; the future holds its reply.
    std::future<commands::Reply> start(std::string name, json::Value args) {
        // Shared because the reply callback outlives this function, and a promise can't be copied
        // along with a callback.
        auto answer = std::make_shared<std::promise<commands::Reply>>();
        auto future = answer->get_future();
        app::Invoke invoke{std::move(name), std::move(args), [answer](commands::Reply reply) { answer->set_value(std::move(reply)); }};
        EXPECT_TRUE(app::dispatch(m_app, std::move(invoke)));
        return future;
    }

    commands::Reply call(std::string name, json::Value args) {
        auto future = start(std::move(name), std::move(args));
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
        return future.get();
    }

    // The error comes back as JSON text, which tests compare whole with error_record.
    std::string rejected(std::string name, json::Value args) {
        auto reply = call(std::move(name), std::move(args));
        EXPECT_FALSE(reply.ok) << json::write(reply.value);
        return json::write(reply.value);
    }

    json::Value request(std::uint16_t port, json::Value overrides = json::Value::object()) {
        // A complete password login. With cols and rows at 0 the session gets the default size,
        // which the terminal size test reads as 24 rows by 80 columns.
        json::Value value = {{"hostId", "host_1"}, {"hostLabel", "Test server"}, {"address", "127.0.0.1"},
                             {"port", port},       {"username", TestSshd::user}, {"authMethod", "password"},
                             {"password", TestSshd::password}, {"cols", 0}, {"rows", 0}};
        // Overrides replace defaults of the same name or add new fields such as privateKey. A null
        // password replaces the valid one.
        value.update(overrides);
        return {{"request", value}};
    }

    // Saves a host on the test server (or the server on `port`; password login) under the label;
    // its id.
    std::string saved_host(const std::string& label, std::uint16_t port = 0) {
        const auto created = call("hosts_create", {{"input",
                                                    {{"label", label},
                                                     {"address", "127.0.0.1"},
                                                     {"port", port != 0 ? port : m_sshd.port()},
                                                     {"username", TestSshd::user},
                                                     {"authMethod", "password"}}}});
        EXPECT_TRUE(created.ok) << json::write(created.value);
        return created.value.value("id", "");
    }

    // Connects, accepting the server key when asked; the session id.
    std::string connect(json::Value overrides = json::Value::object()) {
        // Keeps the loop from answering a question that belongs to an earlier session.
        const auto before = m_events.all().size();
        auto pending = start("ssh_connect", request(m_sshd.port(), std::move(overrides)));
        // The reply can't come before the server key is answered, so the loop has to watch the
        // reply and the log in turn.
        while (pending.wait_for(50ms) != std::future_status::ready) {
            // Finds the same question again on each round until the reply is ready, so the accept
            // may be sent more than once; its result is therefore discarded.
            auto asked = m_events.wait_for([](const Event& e) { return e.name == "ssh:host-key"; }, 0ms, before);
            if (asked)
                (void)call("ssh_accept_host_key", {{"sessionId", asked->payload["sessionId"]}});
        }
        auto reply = pending.get();
        EXPECT_TRUE(reply.ok) << json::write(reply.value);
        // An empty id means the connect failed, which is already recorded as a test failure.
        return reply.ok ? reply.value["id"].get<std::string>() : "";
    }

    // Sent as given: a command needs its own "\r" to be run by the shell.
    void type(const std::string& id, const std::string& data) {
        auto reply = call("ssh_write", {{"sessionId", id}, {"data", data}});
        EXPECT_TRUE(reply.ok) << json::write(reply.value);
    }

    // Waits for terminal output of the session containing the marker.
    bool output_contains(const std::string& id, const std::string& marker, std::size_t from = 0) {
        return m_events
            .wait_for(
                [&](const Event& e) {
                    // Each output event is searched separately, so a marker should be short. It
                    // should also differ from the typed command, which the terminal echoes: type
                    // "$((40+2))" and look for "42".
                    return e.name == "ssh:data" && e.payload["sessionId"] == id &&
                           decoded_output(e).find(marker) != std::string::npos;
                },
                15s, from)
            .has_value();
    }

    bool status_reached(const std::string& id, const std::string& status, const std::string& reason) {
        return m_events
            .wait_for([&](const Event& e) {
                // All three must hold for one event. The search starts at the beginning of the
                // log, so a status the session has already passed counts as reached.
                return e.name == "ssh:status" && e.payload["sessionId"] == id && e.payload["status"] == status &&
                       e.payload["reason"] == reason;
            })
            .has_value();
    }

    std::size_t known_host_rows() { return call("known_hosts_list", json::Value::object()).value.size(); }

    test_support::TestDatabase m_db;
    std::shared_ptr<EventLog> m_event_log = std::make_shared<EventLog>();
    // Has to stay below m_event_log, which its initializer dereferences.
    EventLog& m_events = *m_event_log;
    // Declared after the database, so it is destroyed first and the services it holds go before
    // the pool they were given.
    commands::AppHandle m_app;
    TestSshd m_sshd;
};


} // namespace test_support
