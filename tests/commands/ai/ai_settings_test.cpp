// ai_settings_get through the command table, and the settings update record: its reader and its
// merge into the stored settings.
#include <gtest/gtest.h>

#include <functional>

#include "commands/command_harness.h"
#include "commands/ai/ai.h"
#include "services/ai/orchestrator.h"

namespace {

namespace store = services::ai::store;
using commands::ai::AiSettingsUpdate;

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
    m_db.clock().set(1800000000);
    EXPECT_EQ(json::write(ok("ai_settings_get", "{}")), expected);
}

store::AiSettings stored_settings() {
    store::AiSettings stored;
    stored.enabled = false;
    stored.default_provider = "anthropic";
    stored.default_model = "claude";
    stored.local_only = true;
    stored.preview_context = false;
    stored.redaction_mode = "strict";
    stored.config.provider_models = {{"openai", {"gpt-4o", "o3"}}};
    stored.config.include_host_notes = true;
    stored.config.context_char_budget = 9000;
    stored.config.mode_models = {{"explain", "o3"}};
    stored.config.openai_compatible_base_url = "http://127.0.0.1:8080";
    stored.config.openai_compatible_model = "llama";
    stored.config.auto_continue_after_plan = false;
    stored.updated_at = 77;
    return stored;
}

TEST(AiSettingsUpdateTest, MergeAppliesEachKeyAndKeepsWhatTheRecordCannotChange) {
    struct Case {
        std::string input;
        std::function<void(store::AiSettings&)> expect;
    };
    const char* const required = R"("enabled":true,"localOnly":false,"previewContext":true)";
    auto with = [&](std::string extra) { return "{" + std::string(required) + extra + "}"; };
    auto switches = [](store::AiSettings& s) {
        s.enabled = true;
        s.local_only = false;
        s.preview_context = true;
        s.default_provider.reset();
        s.default_model.reset();
    };
    const Case cases[] = {
        // Only the three required keys: provider and model cleared, everything else kept.
        {with(""), switches},
        {with(R"(,"defaultProvider":"  openai ","contextCharBudget":100,"modeModels":{"ask":" ","fix":"gpt-4o"},)"
              R"("openaiCompatibleModel":"   ","openaiCompatibleBaseUrl":"  ","providerModels":{},)"
              R"("autoContinueAfterPlan":true,"id":"x","updatedAt":1)"),
         [&](store::AiSettings& s) {
             switches(s);
             s.default_provider = "openai";
             s.config.context_char_budget = 4000;
             s.config.mode_models = {{"fix", "gpt-4o"}};
             s.config.openai_compatible_model = "local";
             s.config.openai_compatible_base_url = "";
         }},
        {with(R"(,"defaultProvider":"\u2003","defaultModel":" gpt 4o ","contextCharBudget":0)"),
         [&](store::AiSettings& s) {
             switches(s);
             s.default_model = "gpt 4o";
             s.config.context_char_budget = 4000;
         }},
        {with(R"(,"contextCharBudget":4000)"),
         [&](store::AiSettings& s) {
             switches(s);
             s.config.context_char_budget = 4000;
         }},
        {with(R"(,"contextCharBudget":4001,"redactionMode":"","includeHostNotes":false)"),
         [&](store::AiSettings& s) {
             switches(s);
             s.config.context_char_budget = 4001;
             s.redaction_mode = "";
             s.config.include_host_notes = false;
         }},
        {with(R"(,"defaultModel":null,"redactionMode":null,"includeHostNotes":null,"contextCharBudget":null,)"
              R"("modeModels":null,"openaiCompatibleBaseUrl":null,"openaiCompatibleModel":null)"),
         switches},
        {with(R"(,"modeModels":{},"openaiCompatibleBaseUrl":" http://h:1 ","openaiCompatibleModel":" m ")"),
         [&](store::AiSettings& s) {
             switches(s);
             s.config.mode_models.clear();
             s.config.openai_compatible_base_url = "http://h:1";
             s.config.openai_compatible_model = "m";
         }},
        // The array form: all eleven values in order.
        {R"([false," p ",null,true,false,"none",false,5000,{"ask":"m"},"u","v"])",
         [](store::AiSettings& s) {
             s.default_provider = "p";
             s.default_model.reset();
             s.redaction_mode = "none";
             s.config.include_host_notes = false;
             s.config.context_char_budget = 5000;
             s.config.mode_models = {{"ask", "m"}};
             s.config.openai_compatible_base_url = "u";
             s.config.openai_compatible_model = "v";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto update = json::decode<AiSettingsUpdate>(json::parse(c.input).value());
        ASSERT_TRUE(update.has_value()) << update.error().message;
        store::AiSettings expected = stored_settings();
        c.expect(expected);
        EXPECT_EQ(commands::ai::merge_settings_update(stored_settings(), *update), expected);
    }
}

TEST(AiSettingsUpdateTest, ReaderRefusesWithTheBridgeMessages) {
    struct Case {
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {"{}", "missing field `enabled`"},
        {R"({"enabled":true,"localOnly":true})", "missing field `previewContext`"},
        {R"({"enabled":null,"localOnly":true,"previewContext":true})", "invalid type: null, expected a boolean"},
        {R"({"enabled":true,"localOnly":true,"previewContext":true,"contextCharBudget":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"enabled":true,"localOnly":true,"previewContext":true,"contextCharBudget":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"enabled":true,"localOnly":true,"previewContext":true,"modeModels":{"ask":1}})",
         "invalid type: integer `1`, expected a string"},
        {R"([false,null,null,true,false,null,null,null,null,null])",
         "invalid length 10, expected struct AiSettingsUpdate with 11 elements"},
        {R"([false,null,null,true,false,null,null,null,null,null,null,null])",
         "invalid length 12, expected fewer elements in array"},
        {R"("x")", "invalid type: string \"x\", expected struct AiSettingsUpdate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto update = json::decode<AiSettingsUpdate>(json::parse(c.input).value());
        ASSERT_FALSE(update.has_value());
        EXPECT_EQ(update.error().message, c.message);
    }
}

} // namespace
