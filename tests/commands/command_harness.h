// CommandHarness: a fresh migrated database with storage::AppState registered, and calls
// dispatched through the product's command table, waiting for each answer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "commands/context.h"
#include "support/database.h"

namespace test_support {

// The rejection value {"code","message"} as the caller receives it, written as JSON text.
std::string error_record(std::string_view code, std::string_view message);
// A plain bridge text as the caller receives it (a JSON string).
std::string bridge_text(std::string_view text);

class CommandHarness : public ::testing::Test {
protected:
    CommandHarness();

    // Dispatches the command with its arguments (JSON text) and waits for the answer.
    commands::Reply call(std::string name, const std::string& args);
    // The answer of a call that must succeed.
    json::Record ok(std::string name, const std::string& args);
    // The rejection of a call that must fail, as JSON text.
    std::string rejected(std::string name, const std::string& args);

    TestDatabase m_db;
    commands::AppHandle m_app;
};

} // namespace test_support
