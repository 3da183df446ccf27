// TestSshAgent: an ssh-agent of the test's own holding one private key, for programs that log in
// through the system ssh client (rsync, git) without touching the machine's ~/.ssh.
#pragma once

#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace test_support {

class TestSshAgent {
public:
    // Starts the agent on a socket in a temp folder, adds the key file and points this process's
    // SSH_AUTH_SOCK at it until destroyed (the old value is put back). Throws std::runtime_error
    // when the agent does not start or refuses the key.
    explicit TestSshAgent(const std::string& private_key_path);
    ~TestSshAgent();
    TestSshAgent(const TestSshAgent&) = delete;
    TestSshAgent& operator=(const TestSshAgent&) = delete;

    const std::string& socket_path() const { return m_socket; }

private:
    TempDir m_dir;
    std::string m_socket;
    std::unique_ptr<ChildProcess> m_agent;
    std::unique_ptr<ScopedEnv> m_env;
};

} // namespace test_support
