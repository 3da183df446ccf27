// The schema migrations: the embedded list, its checksums and the runner with its bookkeeping.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace storage {

class Connection;

struct EmbeddedSql {
    std::int64_t version;
    std::string_view sql;
};
// The exact bytes of every file in src/storage/migrations, in version order (generated).
std::span<const EmbeddedSql> embedded_sql();

struct Migration {
    std::int64_t version;
    std::string_view description;
    std::string_view sql;
};

// The 18 migrations of this build, versions 1 to 18 in order.
std::span<const Migration> migrations();

using Checksum = std::array<unsigned char, 48>;
// SHA-384 of the exact SQL text.
Checksum checksum(std::string_view sql);

// The table in which the runner records each applied migration.
inline constexpr std::string_view bookkeeping_table = "schema_migrations";

// Applies what is missing, in version order, each in its own transaction. Refuses a database with
// a half-applied migration, a version this build does not know or a changed checksum. The error
// text is for diagnostics only.
std::expected<void, std::string> run_migrations(Connection& connection, std::span<const Migration> list);

} // namespace storage
