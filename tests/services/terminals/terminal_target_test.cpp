// Terminal targets over real sessions, a local shell and an SSH session to the test's sshd: the
// kind and label of each, its input reaching the shell, and what a target answers once its session
// is gone or without its service.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "events/events.h"
#include "runtime/runtime.h"
#include "services/local_pty/local_pty_service.h"
#include "services/ssh/service.h"
#include "services/terminals/terminal_target.h"
#include "support/database.h"
#include "support/files.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace {

using services::terminals::TerminalKind;
using services::terminals::Terminals;

// The local terminal's events are not looked at here.
class IgnoredPtyEvents final : public services::local_pty::LocalPtyEvents {
public:
    void on_data(std::string_view, std::string_view) override {}
    void on_status(const services::local_pty::LocalStatusEvent&) override {}
    void on_error(const services::local_pty::LocalErrorEvent&) override {}
    void on_removed(const services::local_pty::LocalRemovedEvent&) override {}
};

// Flattens a result into one text, so a case table can hold success and failure in the same
// column: "ok", or the error's code, a space and its message, as in "NOT_FOUND Session was not
// found.".
std::string terminal_write_outcome(const Result<void>& result) {
    return result ? "ok" : std::string(result.error().code) + " " + result.error().message;
}

TEST(TerminalKindTest, OnlyLocalNamesALocalTerminal) {
    // The match is exact: another case or a leading space is enough to miss "local", and whatever
    // misses becomes Ssh, the empty name included. There is no error for an unknown name.
    const std::pair<std::string, TerminalKind> cases[] = {
        {"local", TerminalKind::Local}, {"ssh", TerminalKind::Ssh}, {"Local", TerminalKind::Ssh},
        {" local", TerminalKind::Ssh},  {"", TerminalKind::Ssh},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(services::terminals::kind_from_name(name), kind) << '"' << name << '"';
    EXPECT_EQ(services::terminals::kind_name(TerminalKind::Local), "local");
    EXPECT_EQ(services::terminals::kind_name(TerminalKind::Ssh), "ssh");
}

TEST(TerminalKindTest, AKindWithoutItsServiceIsASetupError) {
    // Neither service is given, so the error has to come from target() itself. The session id "s1"
    // exists nowhere, yet the message is about the service and not about a session that was not
    // found.
    const Terminals none(nullptr, nullptr);
    const std::pair<TerminalKind, std::string> cases[] = {
        {TerminalKind::Local, "Local PTY service is not attached."},
        {TerminalKind::Ssh, "SSH service is not attached."},
    };
    for (const auto& [kind, message] : cases) {
        auto target = none.target(kind, "s1");
        ASSERT_FALSE(target.has_value());
        EXPECT_EQ(target.error(), AppError::setup(message));
    }
}

class TerminalTargetTest : public ::testing::Test {
protected:
    TerminalTargetTest() {
        // Comes before any connect_ssh(), and uses the same database that m_ssh is built on.
        test_support::trust_server_key(m_db.pool(), m_sshd);
        // The SSH session's shell runs as the test user.
        std::filesystem::permissions(m_dir.path(), std::filesystem::perms::all);
    }
    ~TerminalTargetTest() override {
        // This body runs before any member is destroyed, so the sshd, the database and the event
        // sink are still there while sessions end. It also ends sessions left open when an ASSERT
        // cuts a test short.
        m_ssh->shutdown_all();
        m_local->shutdown_all(*m_pty_events);
    }

    std::string open_local() {
        // Names the shell outright, so the typed commands meet a POSIX shell whatever the default
        // would be.
        auto opened = m_local->open(m_pty_events, {.shell = "/bin/sh"});
        EXPECT_TRUE(opened.has_value());
        // A failed open is recorded but does not stop the caller; the empty id is what the test
        // asserts on before using it.
        return opened ? opened->id : "";
    }
    std::string connect_ssh(const std::string& host_label) {
        services::ssh::model::ConnectRequest request;
        // The fixture saves no host under this id; address, login and password all travel in the
        // request.
        request.host_id = "host_1";
        request.host_label = host_label;
        request.address = "127.0.0.1";
        request.port = m_sshd.port();
        request.username = test_support::TestSshd::user;
        request.password = test_support::TestSshd::password;
        auto connected = runtime::block_on(m_ssh->connect(std::move(request)));
        EXPECT_TRUE(connected.has_value()) << (connected ? "" : connected.error().message);
        return connected ? connected->id : "";
    }

    // Members are built in this order and destroyed in reverse. The database has to come before
    // m_ssh, whose initializer takes its pool, and both services before m_terminals, which is
    // built from their pointers.
    test_support::TestDatabase m_db;
    test_support::TestSshd m_sshd;
    test_support::TempDir m_dir;
    std::shared_ptr<IgnoredPtyEvents> m_pty_events = std::make_shared<IgnoredPtyEvents>();
    std::shared_ptr<services::local_pty::LocalPtyService> m_local =
        std::make_shared<services::local_pty::LocalPtyService>();
    std::shared_ptr<services::ssh::service::SshService> m_ssh =
        std::make_shared<services::ssh::service::SshService>(nullptr, m_db.pool(), events::Emitter{});
    Terminals m_terminals{m_ssh, m_local};
};

TEST_F(TerminalTargetTest, EachKindIsTypedIntoAndLabelledUntilItsSessionIsGone) {
    const std::string local = open_local();
    const std::string ssh = connect_ssh("web-1");
    ASSERT_FALSE(local.empty());
    ASSERT_FALSE(ssh.empty());
    struct Case {
        TerminalKind kind;
        std::string session;
        std::string label;
        // An ASSERT inside one of these lambdas leaves only the lambda, so the checks after
        // c.end() still run.
        std::function<void()> end;
        std::string label_when_gone;
        std::string write_when_gone;
    };
    // The two kinds differ once the session is gone: the local label stays "Local", while the SSH
    // label falls back from "web-1" to the session's id.
    const Case cases[] = {
        {TerminalKind::Local, local, "Local", [&] { ASSERT_TRUE(m_local->close(*m_pty_events, local)); }, "Local",
         "NOT_FOUND Local terminal was not found."},
        {TerminalKind::Ssh, ssh, "web-1", [&] { ASSERT_TRUE(m_ssh->disconnect(ssh)); }, ssh,
         "NOT_FOUND Session was not found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(services::terminals::kind_name(c.kind)));
        // This one target is used both before and after the session ends, so its later answers
        // must follow the service's current state and not what was true when it was made.
        auto target = m_terminals.target(c.kind, c.session);
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(target->kind(), c.kind);
        EXPECT_EQ(target->session_id(), c.session);
        EXPECT_EQ(target->label(), c.label);
        // One file per kind, "local" and "ssh", so the file made by the first case cannot satisfy
        // the second.
        const auto file = m_dir.path() / std::string(services::terminals::kind_name(c.kind));
        // An "ok" shows only that the input was accepted; the file appearing shows that the shell
        // ran it. The newline submits the command.
        EXPECT_EQ(terminal_write_outcome(target->write("touch " + file.string() + "\n")), "ok");
        EXPECT_TRUE(test_support::wait_for_file(file));

        c.end();
        EXPECT_EQ(target->label(), c.label_when_gone);
        EXPECT_EQ(terminal_write_outcome(target->write("true\n")), c.write_when_gone);
    }
}

} // namespace
