// ai_settings_get through the command table.
#include <gtest/gtest.h>

#include "commands/command_harness.h"
#include "services/ai/orchestrator.h"

namespace {

namespace store = services::ai::store;

// The orchestrator gets a null secret store, so the command has to answer from the database and
// the clock alone.
class AiSettingsCommandsTest : public test_support::CommandHarness {
protected:
    AiSettingsCommandsTest() {
        m_app.state.add(std::make_shared<services::ai::orchestrator::Orchestrator>(m_db.pool(), nullptr));
    }
};

TEST_F(AiSettingsCommandsTest, GetCreatesTheRowOnceAndAnswersItsRecord) {
    const std::string expected =
        R"({"id":"default","enabled":false,"defaultProvider":null,"defaultModel":null,"localOnly":false,)"
        R"("previewContext":true,"redactionMode":"strict","config":{"providerModels":{},"includeHostNotes":false,)"
        R"("contextCharBudget":16000,"modeModels":{},"openaiCompatibleBaseUrl":"","openaiCompatibleModel":"local",)"
        R"("autoContinueAfterPlan":true},"updatedAt":1700000000})";
    m_db.clock().set(1700000000);
    EXPECT_EQ(json::write(ok("ai_settings_get", "{}")), expected);
    // A hundred million seconds later the expected text still ends in updatedAt 1700000000. The
    // second call must therefore read the row that the first one stored, without writing it anew
    // or touching its time.
    m_db.clock().set(1800000000);
    EXPECT_EQ(json::write(ok("ai_settings_get", "{}")), expected);
}

} // namespace
