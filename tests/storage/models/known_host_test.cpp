// The KnownHost JSON form the user interface reads.
#include <gtest/gtest.h>

#include "storage/models/known_host.h"
#include "json/json.h"

namespace {

// The values stand in the same order as the keys. The algorithm and key type differ, as do the two
// times, so a swapped pair would show in the text.
TEST(KnownHostTest, JsonFormWritesEveryKeyInOrder) {
    const storage::models::KnownHost known{"0b6f", "host1:22", "ssh-ed25519", "SHA256:abc", "ed25519", 100, 250};
    EXPECT_EQ(json::write(json::encode(known)),
              R"({"id":"0b6f","address":"host1:22","algorithm":"ssh-ed25519","fingerprint":"SHA256:abc",)"
              R"("keyType":"ed25519","firstSeenAt":100,"lastSeenAt":250})");
}

} // namespace
