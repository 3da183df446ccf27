// ai_status through the command table against the real Secret Service, a failing store and a store
// that hangs; and the start-up sync of the saved settings into the router and the default choice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/command_table.h"
#include "commands/command_harness.h"
#include "commands/ai/ai.h"
#include "runtime/runtime.h"
#include "services/ai/store/keyring_secrets.h"
#include "services/ai/orchestrator.h"
#include "services/keyring/os_keyring_service.h"
#include "services/keyring/secret_platform.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/secret_service.h"

namespace {

namespace store = services::ai::store;
namespace keyring = services::keyring;
using services::ai::orchestrator::Orchestrator;
using namespace std::chrono_literals;

// Matched against the captured log in the hung-store test, where it is counted once for each call
// that gives up waiting.
constexpr const char* status_timed_out = "AI keychain probe timed out; showing settings without saved keys";

// The member with its key but without outer braces, so that it can be spliced into a whole status
// record; the hung-store test cuts the key off again to compare the array alone. The raw strings
// need the j delimiter because the label "Echo (offline)" holds a closing parenthesis followed by
// a quote, which would end a plain raw string.
const std::string fresh_providers =
    R"j("providers":[{"id":"openai","label":"OpenAI","needsApiKey":true,"defaultModel":"gpt-4o-mini",)j"
    R"j("models":["gpt-4o-mini","gpt-4o","gpt-4-turbo","o4-mini"]},)j"
    R"j({"id":"anthropic","label":"Anthropic","needsApiKey":true,"defaultModel":"claude-3-5-haiku-latest",)j"
    R"j("models":["claude-3-5-haiku-latest","claude-3-5-sonnet-latest"]},)j"
    R"j({"id":"openrouter","label":"OpenRouter","needsApiKey":true,"defaultModel":"openai/gpt-4o-mini",)j"
    R"j("models":["openai/gpt-4o-mini","anthropic/claude-3-5-haiku","google/gemini-2.0-flash-exp:free"]},)j"
    R"j({"id":"openai_compatible","label":"OpenAI-compatible","needsApiKey":false,"defaultModel":"local",)j"
    R"j("models":["local"]},)j"
    R"j({"id":"gemini","label":"Google Gemini","needsApiKey":true,"defaultModel":"gemini-2.0-flash",)j"
    R"j("models":["gemini-2.0-flash","gemini-1.5-pro","gemini-1.5-flash"]},)j"
    R"j({"id":"echo","label":"Echo (offline)","needsApiKey":false,"defaultModel":"echo","models":["echo"]}])j";

// The real store, with every open failing, throwing, or held until released (counting the opens).
class StatusTestPlatform final : public keyring::SecretPlatform {
public:
    // Fail answers an error value, Throw leaves open by an exception, and Hang blocks the caller
    // until release().
    enum class Mode { Fail, Throw, Hang };
    explicit StatusTestPlatform(Mode mode) : m_mode(mode) {}

    void set_mode(Mode mode) { m_mode = mode; }
    // The flag is set under the mutex, so a waiter cannot miss it between its check and its sleep.
    // It stays set, so an open that comes later passes straight through.
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int opens() const { return m_opens.load(); }

    // The open is counted before the mode is looked at, so failed, thrown and still blocked opens
    // count too. In Hang mode a released open goes on to the real store, which lets a probe that
    // was held find the real keys.
    keyring::PlatformResult<keyring::PlatformEntry> open(std::string_view service, std::string_view name) override {
        ++m_opens;
        if (m_mode == Mode::Fail)
            return std::unexpected(keyring::PlatformError{keyring::PlatformErrorKind::Failure, "injected failure"});
        if (m_mode == Mode::Throw)
            throw std::runtime_error("injected crash");
        std::unique_lock lock(m_mutex);
        // The condition covers a wake-up without cause and a release that came before the wait.
        // The lock is held on through the real open, so released opens run one after another.
        m_changed.wait(lock, [&] { return m_released; });
        return m_real->open(service, name);
    }
    // Reads, writes and removals go to the real platform unchanged, because the entries they are
    // given come from its own open.
    keyring::PlatformResult<std::string> read_bytes(const keyring::PlatformEntry& entry) override {
        return m_real->read_bytes(entry);
    }
    keyring::PlatformResult<std::string> read_text(const keyring::PlatformEntry& entry) override {
        return m_real->read_text(entry);
    }
    keyring::PlatformResult<void> write(const keyring::PlatformEntry& entry, std::string_view bytes) override {
        return m_real->write(entry, bytes);
    }
    keyring::PlatformResult<void> remove(const keyring::PlatformEntry& entry) override { return m_real->remove(entry); }

private:
    // Atomic because the test changes the mode from its own thread while a probe may read it on
    // another.
    std::atomic<Mode> m_mode;
    std::shared_ptr<keyring::SecretPlatform> m_real = keyring::secret_service_platform();
    std::atomic<int> m_opens{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex, unlike the mode and the counter, because the wait in open depends on it.
    bool m_released = false;
};

// Each test picks its own secret store through use_store, while keys are planted through
// m_real_store directly. A failing or hanging platform can thus be put in front of a store that
// does hold keys.
class AiStatusCommandTest : public test_support::CommandHarness {
protected:
    // The secret service is shared between tests, so keys left by an earlier one are removed here.
    // Deleting a key that was not stored must succeed as well, or the first test would fail in its
    // constructor.
    AiStatusCommandTest() {
        for (const char* provider : {"openai", "anthropic", "openrouter", "openai_compatible", "gemini", "echo"})
            EXPECT_TRUE(services::ai::keyring_secrets::delete_api_key(m_real_store, provider).has_value());
    }

    // Registers the orchestrator and the secret store the command takes from the application.
    void use_store(std::shared_ptr<keyring::KeyringService> secret_store) {
        // The same store object goes to the application state and to the orchestrator. Call this
        // before the first command, and after setting any variable the orchestrator is to see when
        // it is built.
        m_app.state.add(secret_store);
        m_orchestrator = std::make_shared<Orchestrator>(m_db.pool(), secret_store);
        m_app.state.add(m_orchestrator);
    }

    // The assertion ends this helper but not the test that called it; the test goes on with the
    // failure recorded.
    void store_key(const char* provider) {
        ASSERT_TRUE(services::ai::keyring_secrets::store_api_key(m_real_store, provider, "sk-test-" + std::string(provider))
                        .has_value());
    }

    std::string keys_of(const json::Record& status) { return json::write(status["providersWithKeys"]); }

    // Sends the call and returns at once; the future holds the answer.
    std::future<commands::Reply> send(std::string name) {
        // The reply callback shares ownership of the promise, so the promise outlives this
        // function when the answer comes later. A promise takes one value, so a second reply to
        // the same call would throw.
        auto answer = std::make_shared<std::promise<commands::Reply>>();
        auto future = answer->get_future();
        app::Invoke invoke{std::move(name), json::Value::object(),
                           [answer](commands::Reply reply) { answer->set_value(std::move(reply)); }};
        EXPECT_TRUE(app::dispatch(m_app, std::move(invoke)));
        return future;
    }

    // Declared before m_real_store, so that the session is obtained before the store that talks to
    // it is made.
    test_support::SecretServiceSession& m_secrets = test_support::shared_secret_service();
    // The wrapped stores in the tests use the same service name, which is how they see the keys
    // stored through this one.
    std::shared_ptr<keyring::KeyringService> m_real_store = std::make_shared<keyring::OsKeyringService>("Harbrek");
    // Null until use_store has run.
    std::shared_ptr<Orchestrator> m_orchestrator;
};

TEST_F(AiStatusCommandTest, AnswersSettingsProvidersAndTheKeyedProvidersInListOrder) {
    use_store(m_real_store);
    EXPECT_EQ(json::write(ok("ai_status", "{}")),
              R"j({"enabled":false,"localOnly":false,)j" + fresh_providers + R"j(,"providersWithKeys":[]})j");

    // The compatible server is never probed, whatever is stored for it; the order is the list's.
    store_key("gemini");
    store_key("openai_compatible");
    store_key("openai");
    // The whole record is read and then changed, so fields the test does not name keep their saved
    // values in the update.
    auto settings = runtime::block_on(store::get_settings(m_db.pool())).value();
    settings.enabled = true;
    settings.local_only = true;
    // The saved list replaces the built-in models of openai. It lacks the built-in default
    // gpt-4o-mini, and the answer then names gpt-4o as the default, which is the third entry and
    // not the first.
    settings.config.provider_models = {{"openai", {"chatgpt-4o-latest", "gpt-4", "gpt-4o", "o1-mini"}}};
    ASSERT_TRUE(runtime::block_on(store::update_settings(m_db.pool(), settings)).has_value());
    auto status = ok("ai_status", "{}");
    EXPECT_EQ(status["enabled"], true);
    EXPECT_EQ(status["localOnly"], true);
    EXPECT_EQ(json::write(status["providers"][0]),
              R"j({"id":"openai","label":"OpenAI","needsApiKey":true,"defaultModel":"gpt-4o",)j"
              R"j("models":["chatgpt-4o-latest","gpt-4","gpt-4o","o1-mini"]})j");
    EXPECT_EQ(keys_of(status), R"j(["openai","gemini"])j");
}

TEST_F(AiStatusCommandTest, AFailingStoreCountsAsNoKeysAndOnlyABrokenProbeIsReported) {
    // With a key really stored, an empty list of keyed providers can only come from the broken
    // opens.
    store_key("openai");
    // An empty list of warnings means that no probe line may be logged. Otherwise exactly one line
    // is expected and it must contain each part.
    struct Case {
        StatusTestPlatform::Mode mode;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {StatusTestPlatform::Mode::Fail, {}},
        {StatusTestPlatform::Mode::Throw, {"AI keychain probe failed", "error=injected crash"}},
    };
    auto platform = std::make_shared<StatusTestPlatform>(StatusTestPlatform::Mode::Fail);
    use_store(std::make_shared<keyring::OsKeyringService>("Harbrek", platform));
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        platform->set_mode(c.mode);
        // A new capture for each case, so that lines of the case before are not counted.
        test_support::LogCapture logs("harbrek_terminal_lib::commands::ai=warn"); // the target's lines only
        EXPECT_EQ(keys_of(ok("ai_status", "{}")), "[]");
        EXPECT_GE(platform->opens(), 1);
        const auto lines = logs.lines();
        if (c.warnings.empty()) {
            EXPECT_EQ(logs.count("AI keychain probe"), 0u);
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        for (const auto& part : c.warnings)
            EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0];
    }
}

TEST_F(AiStatusCommandTest, TheProbeLimitIsEightSecondsUnlessTheEnvironmentSetsAnother) {
    // With the variable unset the limit is 8 s; the text "2" is read as whole seconds. The
    // orchestrator is built inside the variable's scope in both cases.
    for (const auto& [value, limit] : {std::pair<std::optional<std::string>, std::chrono::seconds>{std::nullopt, 8s},
                                       {"2", 2s}}) {
        SCOPED_TRACE(value.value_or("unset"));
        test_support::ScopedEnv variable("HARBREK_AI_KEY_PROBE_TIMEOUT", value);
        EXPECT_EQ(Orchestrator(m_db.pool(), m_real_store).providers().key_probe_limit(), limit);
    }
}

// The first call starts at 0 s and gives up at about 2 s; the other three start at 0.3 s and give
// up at about 2.3 s. Waits made one after another would take 4 times 2 s, which the upper bound of
// 5 s rules out.
TEST_F(AiStatusCommandTest, AHungStoreHoldsOneProbeThatEveryCallWaitsForWithinItsLimit) {
    store_key("openai");
    store_key("anthropic");
    auto platform = std::make_shared<StatusTestPlatform>(StatusTestPlatform::Mode::Hang);
    // The limit lowered from its 8 s, so that the wait costs less.
    test_support::ScopedEnv limit("HARBREK_AI_KEY_PROBE_TIMEOUT", "2");
    use_store(std::make_shared<keyring::OsKeyringService>("Harbrek", platform));
    test_support::LogCapture logs("harbrek_terminal_lib::commands::ai=warn");

    const auto started = std::chrono::steady_clock::now();
    std::vector<std::future<commands::Reply>> calls;
    calls.push_back(send("ai_status"));
    // The pause lets the first call's probe reach the store, so the later calls meet a probe
    // already in flight.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 3; ++i)
        calls.push_back(send("ai_status"));
    // The settings answer meanwhile.
    auto settings = send("ai_settings_get");
    ASSERT_EQ(settings.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_TRUE(settings.get().ok);

    for (auto& call : calls) {
        // The 12 s are no part of the expected timing; they make a call that gets no answer fail
        // the test instead of blocking it.
        ASSERT_EQ(call.wait_for(std::chrono::seconds(12)), std::future_status::ready);
        auto reply = call.get();
        ASSERT_TRUE(reply.ok) << json::write(reply.value);
        EXPECT_EQ(keys_of(reply.value), "[]");
        // The text cut off is the 12 characters of the key and its colon, which leaves the bare
        // array.
        EXPECT_EQ(json::write(reply.value["providers"]), fresh_providers.substr(std::string(R"j("providers":)j").size()));
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(2300)); // the last call's own 2 s, counted from its start
    EXPECT_LT(waited, std::chrono::seconds(5));
    // Each of the four calls logs its own timeout, although they share one probe.
    EXPECT_EQ(logs.count(status_timed_out), 4u);
    EXPECT_EQ(platform->opens(), 1) << "a second probe was started";

    // Once the store answers, the probe in flight (or a new one) lists the keys.
    platform->release();
    EXPECT_EQ(keys_of(ok("ai_status", "{}")), R"j(["openai","anthropic"])j");
    // Still four: a call that gets its keys in time adds no timeout line.
    EXPECT_EQ(logs.count(status_timed_out), 4u);
}

TEST_F(AiStatusCommandTest, StartUpAppliesTheSavedSettingsToTheRouterAndTheDefaultChoice) {
    use_store(m_real_store);
    auto settings = runtime::block_on(store::get_settings(m_db.pool())).value();
    settings.default_provider = "anthropic";
    settings.default_model = "m";
    // The base URL is expected back with its spaces and final slash as saved, whereas the model
    // name below is trimmed to "llama".
    settings.config.openai_compatible_base_url = " http://127.0.0.1:9/v1/ ";
    settings.config.openai_compatible_model = "  llama \t";
    ASSERT_TRUE(runtime::block_on(store::update_settings(m_db.pool(), settings)).has_value());

    // The test does not count on the saved settings being applied when install returns, so it
    // polls for the saved choice below.
    commands::ai::install(m_orchestrator);
    // The coroutine gives block_on a task to run. The lambda is kept in a named variable because a
    // coroutine lambda reaches its captures through the closure object, which must outlive the
    // task.
    auto read_override = [&]() -> runtime::Task<services::ai::router::AiRouterOverride> {
        co_return co_await m_orchestrator->providers().saved_choice();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The loop ends at the first provider seen or after 5 s. In the second case the comparison
    // below fails and shows what was there.
    while (!runtime::block_on(read_override()).provider && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runtime::block_on(read_override()), (services::ai::router::AiRouterOverride{"anthropic", "m"}));
    auto read_config = [&]() -> runtime::Task<services::ai::router::RouterConfig> {
        co_return co_await m_orchestrator->providers().router_config();
    };
    services::ai::router::RouterConfig expected;
    expected.openai_compatible_base_url = " http://127.0.0.1:9/v1/ ";
    expected.openai_compatible_model = "llama";
    // Read without polling, so the router must have its configuration by the time the saved choice
    // is visible.
    EXPECT_EQ(runtime::block_on(read_config()), expected);

    // A later sync with the defaults cleared and a blank model: no choice, the model "local".
    settings.default_provider.reset();
    settings.default_model.reset();
    settings.config.openai_compatible_model = "   ";
    // The changed record is passed in without being saved. The database row still names anthropic,
    // so the result shows that the sync applies the record it is given.
    runtime::block_on(m_orchestrator->sync_settings(settings));
    EXPECT_EQ(runtime::block_on(read_override()), services::ai::router::AiRouterOverride{});
    expected.openai_compatible_model = "local";
    EXPECT_EQ(runtime::block_on(read_config()), expected);
}

} // namespace
