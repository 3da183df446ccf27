// Conversion of database and migration failures into AppError, with their log lines.
#pragma once

#include <string_view>

#include "error/app_error.h"

namespace error {

// The hosts table's rule that a key-authenticated host references a key. Migration 1 writes it as
// CHECK(<this expression>), and SQLite quotes the expression in the message when the rule fires.
inline constexpr std::string_view hosts_key_rule_expression = "auth_method != 'key' OR key_id IS NOT NULL";

inline constexpr std::string_view key_still_assigned_message =
    "This key is still assigned to a host. Change that host to another key first, or re-import the "
    "private key to restore it.";
inline constexpr std::string_view change_refused_message = "The local database refused this change.";
inline constexpr std::string_view migration_failed_message =
    "Harbrek Terminal could not prepare its local database.";

// An error reported by SQLite itself: its extended result code and its message text.
AppError from_sqlite(int extended_code, std::string_view message);
// Any other database failure (pool time-out, missing row, undecodable column, connection error).
AppError from_database_failure(std::string_view failure_text);
// A failed migration run: logs "database migration failed" and answers SETUP.
AppError from_migration_failure();

} // namespace error
