// The known_hosts table: the server keys the user trusts, stored per host identity.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "storage/models/known_host.h"

namespace storage {
class Pool;
}

namespace storage::repositories::known_hosts {

// One observation of a server key, recorded by upsert.
struct UpsertKnownHost {
    // The row id should a row have to be created: a new random version-4 UUID.
    std::string id;
    // The host identity (host_identity).
    std::string address;
    std::string algorithm;
    std::string fingerprint;
    // Written only when the row is created.
    std::string key_type;
    // Unix seconds of the observation.
    std::int64_t now = 0;
};

// The text keys are stored under: the address, ":" and the port, unless the address already ends
// in ":" and one or more ASCII digits (then the address alone, so "::1" stays "::1").
std::string host_identity(std::string_view address, std::uint16_t port);

// Every row stored under exactly this identity, in no particular order.
runtime::Task<Result<std::vector<models::KnownHost>>> find_for_address(std::shared_ptr<Pool> pool,
                                                                       std::string identity);

// The one row with this identity, algorithm and fingerprint, if any.
runtime::Task<Result<std::optional<models::KnownHost>>> find_match(std::shared_ptr<Pool> pool, std::string identity,
                                                                   std::string algorithm, std::string fingerprint);

// Refreshes last_seen_at of the matching row (keeping its id, key type and first_seen_at), or
// inserts a new row first and last seen at `now`. Answers the row as it now stands.
runtime::Task<Result<models::KnownHost>> upsert(std::shared_ptr<Pool> pool, UpsertKnownHost observation);

// Deletes every row of the identity and algorithm, whatever the fingerprint; none is no error.
runtime::Task<Result<void>> remove_for_address_algorithm(std::shared_ptr<Pool> pool, std::string identity,
                                                         std::string algorithm);

// Every row, the most recently seen first.
runtime::Task<Result<std::vector<models::KnownHost>>> list_known_hosts(std::shared_ptr<Pool> pool);

// Deletes the row with this id; NOT_FOUND "Known host was not found." when there is none.
runtime::Task<Result<void>> remove_known_host(std::shared_ptr<Pool> pool, std::string id);

} // namespace storage::repositories::known_hosts
