#include "support/ssh_agent.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/secret_service.h"

namespace test_support {

using namespace std::chrono_literals;

TestSshAgent::TestSshAgent(const std::string& private_key_path)
    : m_socket((m_dir.path() / "agent.sock").string()) {
    // -D: stays in the foreground, so the agent is our child and dies with it.
    m_agent = std::make_unique<ChildProcess>(ChildOptions{.argv = {"ssh-agent", "-D", "-a", m_socket}});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(m_socket)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("ssh-agent did not create its socket");
        std::this_thread::sleep_for(20ms);
    }
    // The agent binds its socket before it listens: a connection in between is refused, so a
    // refusal is tried again until the deadline.
    for (;;) {
        const auto added = run_program({"ssh-add", private_key_path}, {}, {{"SSH_AUTH_SOCK", m_socket}});
        if (added.status == 0)
            break;
        if (added.err.find("Error connecting to agent") == std::string::npos ||
            std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("ssh-add refused the key: " + added.err);
        std::this_thread::sleep_for(20ms);
    }
    m_env = std::make_unique<ScopedEnv>("SSH_AUTH_SOCK", m_socket);
}

TestSshAgent::~TestSshAgent() {
    m_env.reset();
    m_agent.reset();
}

} // namespace test_support
