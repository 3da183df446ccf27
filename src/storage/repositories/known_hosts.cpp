// Every statement on the known_hosts table.
#include "storage/repositories/known_hosts.h"

#include <algorithm>

#include "storage/database.h"
#include "storage/pool.h"

namespace storage::repositories::known_hosts {

namespace {

using models::KnownHost;

// Stores and looks up server keys under a text identity made of address and port. Lookups and
// deletions by address compare that identity exactly, so callers need to build it the same way
// each time. Recording an observation first looks for a row with the same identity, algorithm and
// fingerprint, then either moves its last-seen time forward or inserts a new row. A changed
// fingerprint therefore adds a row beside the old one instead of replacing it.
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// The seven columns every SELECT here lists, in their order.
models::KnownHostRow read_row(const Statement& row) {
    return {
        .id = row.column_text(0),
        .address = row.column_text(1),
        .algorithm = row.column_text(2),
        .fingerprint = row.column_text(3),
        .key_type = row.column_text(4),
        .first_seen_at = row.column_int64(5),
        .last_seen_at = row.column_int64(6),
    };
}

// Expects a statement whose parameters are already bound and steps it to the end. An error on a
// later step drops the rows gathered so far and returns only the error.
Result<std::vector<KnownHost>> read_all(Statement& select) {
    std::vector<KnownHost> rows;
    while (TRY(select.step()))
        rows.push_back(read_row(select));
    return rows;
}

} // namespace

// With port 22, "example.com" becomes "example.com:22", while "example.com:2222" comes back
// unchanged and the port argument is ignored.
std::string host_identity(std::string_view address, std::uint16_t port) {
    // The last colon is the one that counts: in "[::1]:2200" it leaves "2200", whereas the first
    // would leave ":1]:2200", which is not all digits.
    const auto colon = address.rfind(':');
    if (colon != std::string_view::npos) {
        const auto after = address.substr(colon + 1);
        // The empty check is needed because all_of is true for an empty range. Without it "host:"
        // would pass as already having a port; with it, port 22 gives "host::22".
        if (!after.empty() && std::all_of(after.begin(), after.end(), is_ascii_digit))
            return std::string(address);
    }
    std::string identity(address);
    identity += ':';
    identity += std::to_string(port);
    return identity;
}

runtime::Task<Result<std::vector<KnownHost>>> find_for_address(std::shared_ptr<Pool> pool, std::string identity) {
    auto find = [&](Connection& connection) -> Result<std::vector<KnownHost>> {
        auto select = TRY(connection.prepare("SELECT id, address, algorithm, fingerprint, key_type, first_seen_at, "
                                             "last_seen_at FROM known_hosts WHERE address = ?"));
        select.bind(1, identity);
        return read_all(select);
    };
    co_return co_await pool->run(std::move(find));
}

runtime::Task<Result<std::optional<KnownHost>>> find_match(std::shared_ptr<Pool> pool, std::string identity,
                                                           std::string algorithm, std::string fingerprint) {
    auto find = [&](Connection& connection) -> Result<std::optional<KnownHost>> {
        auto select = TRY(connection.prepare(
            "SELECT id, address, algorithm, fingerprint, key_type, first_seen_at, last_seen_at FROM known_hosts "
            "WHERE address = ? AND algorithm = ? AND fingerprint = ?"));
        select.bind(1, identity).bind(2, algorithm).bind(3, fingerprint);
        // Finding no row is a normal answer here, an empty optional, which upsert takes as the
        // sign to insert.
        if (!TRY(select.step()))
            return std::optional<KnownHost>{};
        return std::optional<KnownHost>{read_row(select)};
    };
    co_return co_await pool->run(std::move(find));
}

// Makes two trips through the pool, one for the lookup and one for the write; an error in either
// ends the call.
runtime::Task<Result<KnownHost>> upsert(std::shared_ptr<Pool> pool, UpsertKnownHost observation) {
    // The strings are passed as copies, because the insert path below still needs them in
    // observation.
    auto found = co_await find_match(pool, observation.address, observation.algorithm, observation.fingerprint);
    auto match = CO_TRY(std::move(found));

    if (match) {
        auto refresh = [&](Connection& connection) -> Result<void> {
            auto update = TRY(connection.prepare("UPDATE known_hosts SET last_seen_at = ? WHERE id = ?"));
            update.bind(1, observation.now).bind(2, match->id);
            return update.run();
        };
        auto refreshed = co_await pool->run(std::move(refresh));
        CO_TRY(refreshed);
        // Brings the record in memory in line with the column just written, which saves a second
        // SELECT. The observation's own id and key type go unused on this path.
        match->last_seen_at = observation.now;
        co_return std::move(*match);
    }

    // The strings are moved out of observation here, so later code must read them from created.
    // The time appears twice because a new row is first and last seen at the same moment.
    KnownHost created{std::move(observation.id),
                      std::move(observation.address),
                      std::move(observation.algorithm),
                      std::move(observation.fingerprint),
                      std::move(observation.key_type),
                      observation.now,
                      observation.now};
    // Binds from created without moving out of it, since the same record is the answer once the
    // insert has succeeded.
    auto insert_row = [&](Connection& connection) -> Result<void> {
        auto insert = TRY(connection.prepare("INSERT INTO known_hosts (id, address, algorithm, fingerprint, key_type, "
                                             "first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?)"));
        insert.bind(1, created.id)
            .bind(2, created.address)
            .bind(3, created.algorithm)
            .bind(4, created.fingerprint)
            .bind(5, created.key_type)
            .bind(6, created.first_seen_at)
            .bind(7, created.last_seen_at);
        return insert.run();
    };
    auto inserted = co_await pool->run(std::move(insert_row));
    CO_TRY(inserted);
    co_return created;
}

runtime::Task<Result<void>> remove_for_address_algorithm(std::shared_ptr<Pool> pool, std::string identity,
                                                         std::string algorithm) {
    auto remove = [&](Connection& connection) -> Result<void> {
        auto statement = TRY(connection.prepare("DELETE FROM known_hosts WHERE address = ? AND algorithm = ?"));
        statement.bind(1, identity).bind(2, algorithm);
        // Uses run, not run_changing, so that deleting nothing still counts as success.
        return statement.run();
    };
    co_return co_await pool->run(std::move(remove));
}

runtime::Task<Result<std::vector<KnownHost>>> list_known_hosts(std::shared_ptr<Pool> pool) {
    auto list = [](Connection& connection) -> Result<std::vector<KnownHost>> {
        auto select = TRY(connection.prepare("SELECT id, address, algorithm, fingerprint, key_type, first_seen_at, "
                                             "last_seen_at FROM known_hosts ORDER BY last_seen_at DESC"));
        return read_all(select);
    };
    co_return co_await pool->run(std::move(list));
}

runtime::Task<Result<void>> remove_known_host(std::shared_ptr<Pool> pool, std::string id) {
    auto remove = [&](Connection& connection) -> Result<void> {
        auto statement = TRY(connection.prepare("DELETE FROM known_hosts WHERE id = ?"));
        statement.bind(1, id);
        // Here a missing row is an error, unlike in remove_for_address_algorithm: the caller named
        // one particular row.
        TRY(statement.run_changing("Known host"));
        return {};
    };
    co_return co_await pool->run(std::move(remove));
}

} // namespace storage::repositories::known_hosts
