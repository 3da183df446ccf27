// SftpHostTest: a real sshd on loopback, a fresh database holding it as a saved password host, an
// in-memory secret store, and a folder the server's login user may write ("remote" files live
// there, on this machine); runs SFTP work on a connection of its own.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/runtime.h"
#include "services/keyring/keyring_service.h"
#include "services/sftp/host_session.h"
#include "storage/repositories/hosts.h"
#include "support/database.h"
#include "support/secret_service.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace test_support {

// Secrets in a map: enough for the credential resolution of saved keys.
class MemoryKeyring final : public services::keyring::KeyringService {
public:
    Result<void> set(const services::keyring::KeyringKey& key, std::string_view value) override {
        std::lock_guard lock(m_mutex);
        m_values[key.account] = std::string(value);
        return {};
    }
    Result<std::string> get(const services::keyring::KeyringKey& key) override {
        std::lock_guard lock(m_mutex);
        auto found = m_values.find(key.account);
        if (found == m_values.end())
            return std::unexpected(AppError::not_found("Keychain entry"));
        return found->second;
    }
    Result<void> remove(const services::keyring::KeyringKey& key) override {
        std::lock_guard lock(m_mutex);
        m_values.erase(key.account);
        return {};
    }
    bool exists(const services::keyring::KeyringKey& key) override {
        std::lock_guard lock(m_mutex);
        return m_values.contains(key.account);
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
};

class SftpHostTest : public ::testing::Test {
protected:
    SftpHostTest() {
        std::filesystem::permissions(m_remote.path(), std::filesystem::perms::all);
        m_host_id = create_host(storage::models::AuthMethod::Password, std::nullopt);
    }

    std::string create_host(storage::models::AuthMethod method, std::optional<std::string> key_id) {
        storage::models::HostInput input;
        input.label = "SFTP test server";
        input.address = "127.0.0.1";
        input.port = m_sshd.port();
        input.username = TestSshd::user;
        input.auth_method = method;
        input.key_id = std::move(key_id);
        auto created = runtime::block_on(storage::repositories::hosts::create_host(m_db.pool(), input));
        EXPECT_TRUE(created) << (created ? "" : created.error().message);
        return created ? created->id : "";
    }

    storage::models::Host host() {
        auto found = runtime::block_on(storage::repositories::hosts::get_host(m_db.pool(), m_host_id));
        EXPECT_TRUE(found);
        return *found;
    }

    // Runs the work on a fresh connection to the saved host, signed in with the test password.
    Result<void> on_host(services::sftp::SessionWork work,
                         std::optional<std::string> password = std::string(TestSshd::password)) {
        return runtime::block_on(
            services::sftp::with_host_session(m_db.pool(), m_store, m_host_id, std::move(password), std::move(work)));
    }

    // The identity the server's keys are recorded under.
    std::string identity() const { return "127.0.0.1:" + std::to_string(m_sshd.port()); }

    // A path below the writable folder, as text.
    std::string remote(const std::string& relative) const { return (m_remote.path() / relative).string(); }

    // Lets the server's login user write and delete everything below the folder.
    void open_up(const std::filesystem::path& path) const {
        (void)run_program({"chmod", "-R", "a+rwX", path.string()});
    }

    TestDatabase m_db;
    TestSshd m_sshd;
    TempDir m_remote;
    std::shared_ptr<MemoryKeyring> m_store = std::make_shared<MemoryKeyring>();
    std::string m_host_id;
};

} // namespace test_support
