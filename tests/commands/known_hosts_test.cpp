// The known server key commands dispatched in-process through the command table: the newest-first
// list and removal by id.
#include <gtest/gtest.h>

#include "command_harness.h"
#include "runtime/runtime.h"
#include "storage/repositories/known_hosts.h"

namespace {

class KnownHostCommandsTest : public test_support::CommandHarness {
protected:
    std::string answer_text(std::string name, const std::string& args, bool ok) {
        auto reply = call(std::move(name), args);
        EXPECT_EQ(reply.ok, ok) << json::write(reply.value);
        return json::write(reply.value);
    }

    void trust(std::string id, std::string address, std::int64_t seen) {
        auto stored = runtime::block_on(storage::repositories::known_hosts::upsert(
            m_db.pool(), {std::move(id), std::move(address), "ssh-ed25519", "SHA256:k", "ed25519", seen}));
        ASSERT_TRUE(stored.has_value());
    }
};

TEST_F(KnownHostCommandsTest, ListIsNewestFirstAndRemoveForgetsOneRow) {
    EXPECT_EQ(answer_text("known_hosts_list", "{}", true), "[]");
    trust("old", "host1:22", 100);
    trust("new", "host2:2222", 300);
    trust("mid", "::1", 200);
    EXPECT_EQ(answer_text("known_hosts_list", "{}", true),
              R"([{"id":"new","address":"host2:2222","algorithm":"ssh-ed25519","fingerprint":"SHA256:k",)"
              R"("keyType":"ed25519","firstSeenAt":300,"lastSeenAt":300},)"
              R"({"id":"mid","address":"::1","algorithm":"ssh-ed25519","fingerprint":"SHA256:k",)"
              R"("keyType":"ed25519","firstSeenAt":200,"lastSeenAt":200},)"
              R"({"id":"old","address":"host1:22","algorithm":"ssh-ed25519","fingerprint":"SHA256:k",)"
              R"("keyType":"ed25519","firstSeenAt":100,"lastSeenAt":100}])");

    EXPECT_EQ(answer_text("known_hosts_remove", R"({"id":"mid"})", true), "null");
    EXPECT_EQ(answer_text("known_hosts_remove", R"({"id":"mid"})", false),
              R"({"code":"NOT_FOUND","message":"Known host was not found."})");
    EXPECT_EQ(
        answer_text("known_hosts_remove", "{}", false),
        R"("invalid args `id` for command `known_hosts_remove`: command known_hosts_remove missing required key id")");
    const auto left = json::parse(answer_text("known_hosts_list", "{}", true)).value();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]["id"], "new");
    EXPECT_EQ(left[1]["id"], "old");
}

} // namespace
