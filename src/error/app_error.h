// AppError: the one error record of the backend (a fixed code and a sentence for the user).
#pragma once

#include <string>
#include <string_view>

struct AppError {
    // One of the nine codes; always a static string.
    std::string_view code;
    std::string message;

    static AppError validation(std::string message) { return {"VALIDATION", std::move(message)}; }
    static AppError setup(std::string message) { return {"SETUP", std::move(message)}; }
    static AppError conflict(std::string message) { return {"CONFLICT", std::move(message)}; }
    static AppError forbidden(std::string message) { return {"FORBIDDEN", std::move(message)}; }
    static AppError cancelled(std::string message) { return {"CANCELLED", std::move(message)}; }
    static AppError keychain(std::string message) { return {"KEYCHAIN", std::move(message)}; }
    static AppError host_key(std::string message) { return {"HOST_KEY", std::move(message)}; }
    // "{name} was not found."
    static AppError not_found(std::string_view name);
    // DATABASE "The local database operation failed. Please try again."
    static AppError database();

    // Text form: the message alone.
    const std::string& text() const { return message; }
    // JSON form: {"code":…,"message":…}, compact, keys in that order.
    std::string to_json() const;
    // Debug form: AppError { code: "…", message: "…" }.
    std::string debug() const;

    bool operator==(const AppError&) const = default;
};

namespace error {
using ::AppError;
}

// The fatal line written when start-up fails in the setup hook; it ends with the error's message.
std::string setup_failure_text(const AppError& error);
