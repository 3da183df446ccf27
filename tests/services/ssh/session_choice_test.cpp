// The session a host's remote work goes to: the host's most recently connected session that is
// still "connected", whatever the registry's storage order, as sessions come and go.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ssh/client.h"
#include "services/ssh/service.h"

namespace {

using namespace services::ssh;

// Connects at once to sessions without a loop: they stay "connected" until the test says otherwise.
class InstantClient final : public client::SshClient {
public:
    runtime::Task<Result<model::SessionHandle>> connect(client::ConnectParams params) override {
        model::SessionInfo info;
        info.id = params.session_id;
        info.host_id = params.request.host_id;
        model::SessionHandle handle(std::move(info));
        handle.set_status(model::SessionStatus::Connected);
        m_handles.push_back(handle);
        co_return handle;
    }

    std::size_t wait_for_sessions(std::chrono::steady_clock::time_point) override { return 0; }

    model::SessionHandle& handle(const std::string& id) {
        for (auto& handle : m_handles) {
            if (handle.id() == id)
                return handle;
        }
        throw std::logic_error("unknown session " + id);
    }

    // As their loops would on the exit's disconnect.
    void end_all() {
        for (const auto& handle : m_handles)
            handle.set_status(model::SessionStatus::Disconnected);
    }

private:
    std::vector<model::SessionHandle> m_handles;
};

class SessionChoiceTest : public ::testing::Test {
protected:
    ~SessionChoiceTest() override { m_client->end_all(); }

    std::string connect(const std::string& host_id) {
        model::ConnectRequest request;
        request.host_id = host_id;
        request.password = "secret";
        auto session = runtime::block_on(m_service.connect(request));
        EXPECT_TRUE(session.has_value());
        return session ? session->id : "";
    }

    std::string chosen(const std::string& host_id) {
        auto session = m_service.session_for_host(host_id);
        return session ? session->id : "none";
    }

    std::shared_ptr<InstantClient> m_client = std::make_shared<InstantClient>();
    service::SshService m_service{m_client, nullptr, nullptr, events::Emitter{}};
};

TEST_F(SessionChoiceTest, TheHostsLatestConnectedSessionAsSessionsComeAndGo) {
    EXPECT_EQ(chosen("host_a"), "none");
    // Enough sessions for the registry's storage to grow and reorder several times.
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) {
        ids.push_back(connect("host_a"));
        (void)connect("host_b");
        ASSERT_EQ(chosen("host_a"), ids.back()) << "after connect " << i;
        ASSERT_EQ(chosen("host_a"), ids.back()) << "asked again after connect " << i;
    }

    // The latest leaves: the one before it; one from the middle leaves: no change.
    ASSERT_TRUE(m_service.disconnect(ids[39]).has_value());
    EXPECT_EQ(chosen("host_a"), ids[38]);
    ASSERT_TRUE(m_service.disconnect(ids[7]).has_value());
    EXPECT_EQ(chosen("host_a"), ids[38]);

    // A session that is no longer "connected" is passed over while it stays registered.
    m_client->handle(ids[38]).set_status(model::SessionStatus::Disconnecting);
    EXPECT_EQ(chosen("host_a"), ids[37]);
    m_client->handle(ids[37]).set_status(model::SessionStatus::Failed);
    EXPECT_EQ(chosen("host_a"), ids[36]);

    // A new connect is the latest again.
    const auto newest = connect("host_a");
    EXPECT_EQ(chosen("host_a"), newest);
    EXPECT_EQ(chosen("host_c"), "none");
}

} // namespace
