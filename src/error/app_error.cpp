// AppError's constructors and external forms, and the database-failure conversions.
#include "error/app_error.h"

#include <nlohmann/json.hpp>

#include "error/database_error.h"
#include "log/log.h"

namespace {
constexpr std::string_view log_target = "harbrek_terminal_lib::error";
}

AppError AppError::not_found(std::string_view name) {
    std::string message(name);
    message += " was not found.";
    return {"NOT_FOUND", std::move(message)};
}

AppError AppError::database() {
    return {"DATABASE", "The local database operation failed. Please try again."};
}

std::string AppError::to_json() const {
    // The ordered type writes keys in the order they are assigned here, which is what keeps code
    // ahead of message.
    nlohmann::ordered_json object;
    object["code"] = std::string(code);
    object["message"] = message;
    try {
        // The default dump is strict and throws on invalid UTF-8; the catch then answers with a
        // JSON string rather than an object.
        return object.dump();
    } catch (const nlohmann::json::exception& e) {
        // Invalid UTF-8 in the message: the rejection becomes the writer's own text.
        return nlohmann::json(std::string(e.what())).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

std::string AppError::debug() const {
    // Both fields go through JSON strings to get their quotes and escapes, so a message a"b prints
    // as "a\"b". The replace handler swaps invalid UTF-8 for U+FFFD, so such text does not throw.
    nlohmann::json text_code = std::string(code);
    nlohmann::json text_message = message;
    return "AppError { code: " + text_code.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           ", message: " + text_message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + " }";
}

std::string setup_failure_text(const AppError& error) {
    return "Harbrek Terminal could not start: " + error.message;
}

namespace error {

namespace {

// SQLite extended result codes of the constraint failures that are told apart.
constexpr int sqlite_constraint_check = 275;
// An extended code is the primary SQLITE_CONSTRAINT, 19, plus a subcode times 256: 19 + 3 * 256 =
// 787. The low byte is therefore the same for all five.
constexpr int sqlite_constraint_foreign_key = 787;
constexpr int sqlite_constraint_not_null = 1299;
constexpr int sqlite_constraint_primary_key = 1555;
constexpr int sqlite_constraint_unique = 2067;

std::string_view error_kind(int extended_code) {
    switch (extended_code) {
    case sqlite_constraint_unique:
    case sqlite_constraint_primary_key:
        return "UniqueViolation";
    case sqlite_constraint_foreign_key:
        return "ForeignKeyViolation";
    case sqlite_constraint_not_null:
        return "NotNullViolation";
    case sqlite_constraint_check:
        return "CheckViolation";
    }
    return "Other";
}

// Compares against prefix plus expression without building the joined string. With the size fixed
// at 25 + 42 = 67, the two end tests cover the whole message, so a longer rule that merely ends
// the same way does not match.
bool is_hosts_key_rule(std::string_view message) {
    constexpr std::string_view prefix = "CHECK constraint failed: ";
    return message.size() == prefix.size() + hosts_key_rule_expression.size() && message.starts_with(prefix) &&
           message.ends_with(hosts_key_rule_expression);
}

} // namespace

AppError from_sqlite(int extended_code, std::string_view message) {
    if (extended_code == sqlite_constraint_unique || extended_code == sqlite_constraint_primary_key)
        return AppError::conflict("A record with those details already exists.");
    if (extended_code == sqlite_constraint_foreign_key)
        return AppError::conflict("The selected related record is no longer available.");
    // The extended code says only that some CHECK failed, not which one, so this case is chosen by
    // the message text.
    if (message.find("CHECK constraint failed") != std::string_view::npos) {
        // Only the hosts table's key rule is about SSH keys; a port range, a JSON column or an
        // enumeration refusing a value is not.
        if (is_hosts_key_rule(message))
            return AppError::conflict(std::string(key_still_assigned_message));
        return AppError::conflict(std::string(change_refused_message));
    }
    // What is left, such as a NOT NULL failure or a busy database, is logged with SQLite's text,
    // while the user gets only the fixed DATABASE sentence.
    logging::error(log_target, "database operation failed",
                   {{"message", message}, {"error_kind", error_kind(extended_code)}});
    return AppError::database();
}

AppError from_database_failure(std::string_view failure_text) {
    logging::error(log_target, "database operation failed", {{"error", failure_text}});
    return AppError::database();
}

AppError from_migration_failure() {
    logging::error(log_target, "database migration failed");
    return AppError::setup(std::string(migration_failed_message));
}

} // namespace error
