// The model catalogue: its lists, suggestions and model choice, the default model kept in agreement
// with it, and the live list fetches against a scripted loopback peer (https with the tests' CA for
// the fixed APIs, http for an OpenAI-compatible server).
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "services/ai/store/keyring_secrets.h"
#include "services/ai/providers/model_catalog.h"
#include "services/keyring/keyring_service.h"
#include "support/http_server.h"
#include "support/scripted_http_peer.h"
#include "support/temp_dir.h"

namespace {

namespace catalog = services::ai::model_catalog;
namespace store = services::ai::store;
using Models = std::vector<std::string>;

// Goes through the catalogue's pure functions in turn, with no peer or keyring: the static lists,
// the suggested default, the filter for OpenAI chat models, the choice for a request, and the
// clean-up of saved settings.
TEST(ModelCatalogTest, ListsSuggestionsChoicesAndTheNormalisedDefault) {
    EXPECT_EQ(catalog::static_models("gemini"), (Models{"gemini-2.0-flash", "gemini-1.5-pro", "gemini-1.5-flash"}));
    // Provider ids are matched exactly, so a capital letter makes an unknown provider with an
    // empty list, not an error.
    EXPECT_EQ(catalog::static_models("Gemini"), Models{});

    struct Suggestion {
        std::string provider;
        Models models;
        std::optional<std::string> expected;
    };
    // A preferred model wins wherever it stands, as gpt-4o does from second place. With no
    // preferred name in the list its first entry is taken, as with x-model. An empty list gives no
    // suggestion.
    const std::vector<Suggestion> suggestions{
        {"openai", {"o4-mini", "gpt-4o"}, "gpt-4o"},
        {"openai", {"x-model", "y-model"}, "x-model"},
        {"gemini", {"gemini-1.5-pro", "gemini-2.0-flash"}, "gemini-1.5-pro"},
        {"openrouter", {"z", "anthropic/claude-3.5-sonnet"}, "anthropic/claude-3.5-sonnet"},
        {"openai", {}, std::nullopt},
        {"echo", {}, std::nullopt},
    };
    for (const auto& row : suggestions)
        EXPECT_EQ(catalog::suggest_default_model(row.provider, row.models), row.expected) << row.provider;

    struct Chat {
        std::string id;
        bool chat;
    };
    // Letter case is ignored both when accepting and when rejecting: GPT-4O passes and o1-EMBED
    // does not. A chat-like beginning is not enough, since gpt-4o-mini-tts is refused for a later
    // part of its name. A bare "o" and "chat-gpt" do not count as chat names.
    const std::vector<Chat> chat_ids{
        {"gpt-4o", true},
        {"GPT-4O", true},
        {"o4-mini", true},
        {"o1", true},
        {"o3-mini", true},
        {"chatgpt-4o-latest", true},
        {"o", false},
        {"", false},
        {"gpt-4o-mini-tts", false},
        {"text-embedding-3-small", false},
        {"gpt-4o-realtime-preview", false},
        {"gpt-4o-audio-preview", false},
        {"gpt-4o-search-preview", false},
        {"gpt-3.5-turbo-instruct", false},
        {"gpt-4o-transcribe", false},
        {"whisper-1", false},
        {"dall-e-3", false},
        {"omni-moderation-latest", false},
        {"o1-EMBED", false},
        {"chat-gpt", false},
        {"davinci-002", false},
    };
    for (const auto& row : chat_ids)
        EXPECT_EQ(catalog::is_openai_chat_model(row.id), row.chat) << '"' << row.id << '"';

    // The saved lists add to what the catalogue knows. The empty one for anthropic must behave as
    // if nothing had been saved.
    const store::ProviderModels saved_foo{{"openai", {"foo"}}, {"anthropic", {}}};
    // The arguments are provider, requested model, saved lists and fallback. Spaces are trimmed
    // first, then the name must be known: "foo" gives way to the fallback until the saved openai
    // list holds it.
    EXPECT_EQ(catalog::pick_model("openai", " gpt-4o ", {}, "gpt-4o-mini"), "gpt-4o");
    EXPECT_EQ(catalog::pick_model("openai", "foo", {}, "gpt-4o-mini"), "gpt-4o-mini");
    EXPECT_EQ(catalog::pick_model("openai", "foo", saved_foo, "gpt-4o-mini"), "foo");
    // With nothing requested, the catalogue's own anthropic model is returned and the fallback "x"
    // is not, as "x" is not a known anthropic model.
    EXPECT_EQ(catalog::pick_model("anthropic", std::nullopt, saved_foo, "x"), "claude-3-5-haiku-latest");
    // The catalogue has no list for "custom" to check against, so a name that is not blank is
    // accepted once trimmed, and a blank one gives the fallback.
    EXPECT_EQ(catalog::pick_model("custom", " m ", {}, "fb"), "m");
    EXPECT_EQ(catalog::pick_model("custom", "  ", {}, "fb"), "fb");

    struct Normalised {
        std::optional<std::string> provider;
        std::optional<std::string> model;
        std::optional<std::string> expected;
    };
    // Without a provider the model is cleared, and echo has just one model whatever was saved. The
    // unknown provider "x" keeps its trimmed model, or gets "echo" if it has none. For anthropic
    // "foo" is replaced, because the saved list that holds it belongs to openai.
    const std::vector<Normalised> normalised{
        {"anthropic", std::nullopt, "claude-3-5-haiku-latest"},
        {std::nullopt, "gpt-4o", std::nullopt},
        {"echo", "gpt-4o", "echo"},
        {"x", " m ", "m"},
        {"x", std::nullopt, "echo"},
        {"openai", " gpt-4-turbo ", "gpt-4-turbo"},
        {"openai", "foo", "foo"}, // the saved list below holds it
        {"anthropic", "foo", "claude-3-5-haiku-latest"},
    };
    for (const auto& row : normalised) {
        store::AiSettings settings;
        settings.default_provider = row.provider;
        settings.default_model = row.model;
        settings.config.provider_models = {{"openai", {"foo", "gpt-4-turbo"}}};
        // Changes the settings in place, so each row starts from a fresh AiSettings and cannot
        // inherit the previous row's result.
        store::normalize_default_model(settings);
        EXPECT_EQ(settings.default_model, row.expected)
            << row.provider.value_or("(none)") << " " << row.model.value_or("(none)");
    }
}

// Keys in memory, under the accounts the program uses.
class MemorySecretStore final : public services::keyring::KeyringService {
public:
    Result<void> set(const services::keyring::KeyringKey& key, std::string_view value) override {
        std::lock_guard lock(m_mutex);
        // Entries are told apart by account alone, and storing again under the same account
        // replaces the old value.
        m_values[key.account] = std::string(value);
        return {};
    }
    Result<std::string> get(const services::keyring::KeyringKey& key) override {
        std::lock_guard lock(m_mutex);
        const auto found = m_values.find(key.account);
        // A missing entry is an error and not an empty string, which is how the rows without a key
        // come to fail.
        if (found == m_values.end())
            return std::unexpected(AppError::not_found("Keychain entry"));
        return found->second;
    }
    Result<void> remove(const services::keyring::KeyringKey& key) override {
        std::lock_guard lock(m_mutex);
        // Erasing an account that is not there does nothing, so removing twice succeeds.
        m_values.erase(key.account);
        return {};
    }
    // get takes the mutex itself. Locking here as well would lock a non-recursive mutex twice on
    // one thread.
    bool exists(const services::keyring::KeyringKey& key) override { return get(key).has_value(); }

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
};

// Builds a script with a single answer. The body is itself encoded as a JSON string, so its quotes
// survive inside the script: status 500 and "down" give "status":500 and "pieces":["down"]. An
// empty body gives an empty pieces array instead of one empty piece.
std::string json_reply(int status, const std::string& body) {
    return R"([{"status":)" + std::to_string(status) +
           R"(,"headers":[["Content-Type","application/json"]],"pieces":[)" +
           (body.empty() ? std::string() : nlohmann::json(body).dump()) + "]}]";
}

// One fetch: the provider, its stored key, the compatible base (with {peer} for the peer's http
// address), what the peer answers, and the expected list or failure and request.
struct FetchCase {
    std::string name{};
    std::string provider{};
    // Without a value nothing is stored, which is different from storing an empty key.
    std::optional<std::string> key{};
    std::string base_url{};
    std::string script{};
    // Decides how the row is judged: with a list the fetch must succeed and give exactly that,
    // without one it must fail with code and message.
    std::optional<Models> models{};
    std::string code{};
    std::string message{}; // the whole message, or its beginning when `prefix`
    bool prefix = false;
    std::optional<std::string> path{}; // the one request's path; none: no request at all
    std::vector<std::pair<std::string, std::string>> headers{};
    std::vector<std::string> absent_headers{};
};

class ModelFetchTest : public ::testing::Test {
protected:

};

TEST_F(ModelFetchTest, EachProviderFetchesItsListOrFailsWithItsOwnWords) {
    // Unsorted, with gpt-4o twice and three ids that are not chat models. The expected result is
    // filtered, sorted and free of duplicates: chatgpt-4o-latest, gpt-4, gpt-4o, o1-mini.
    const std::string openai_list =
        R"({"object":"list","data":[{"id":"gpt-4o"},{"id":"gpt-4o"},{"id":"whisper-1"},{"id":"gpt-4"},)"
        R"({"id":"text-embedding-3-small"},{"id":"o1-mini"},{"id":"gpt-4o-realtime-preview"},)"
        R"({"id":"chatgpt-4o-latest","owned_by":"system"}]})";
    const std::string long_body(300, 'e');
    // Some rows hinge on small differences. The array form gives records as positional arrays, so
    // ["gpt-4o"] is an entry whose id is gpt-4o. "Claude-x" is left out because the claude prefix
    // is matched with its case. The base "  //  " is empty once spaces and slashes are trimmed,
    // while " {peer}/v1// " still leads to /v1/models.
    const std::vector<FetchCase> cases{
        {"echo", "echo", std::nullopt, "", json_reply(200, "{}"), Models{"echo"}, "", "", false, std::nullopt},
        {"openai without key", "openai", std::nullopt, "", json_reply(200, openai_list), std::nullopt, "VALIDATION",
         "Add an OpenAI API key in AI Settings."},
        {"anthropic without key", "anthropic", std::nullopt, "", json_reply(200, "{}"), std::nullopt, "VALIDATION",
         "Add an Anthropic API key in AI Settings."},
        {"openrouter without key", "openrouter", std::nullopt, "", json_reply(200, "{}"), std::nullopt, "VALIDATION",
         "Add an OpenRouter API key in AI Settings."},
        {"gemini with key", "gemini", "g-key", "", json_reply(200, "{}"),
         Models{"gemini-2.0-flash", "gemini-1.5-pro", "gemini-1.5-flash"}},
        {"gemini without key", "gemini", std::nullopt, "", json_reply(200, "{}"), std::nullopt, "VALIDATION",
         "Add a Gemini API key in AI Settings."},
        {"unknown id", "OpenAI", "sk-o", "", json_reply(200, openai_list), std::nullopt, "VALIDATION",
         "Unknown provider: OpenAI"},
        {"openai",
         "openai",
         "sk-o",
         "",
         json_reply(200, openai_list),
         Models{"chatgpt-4o-latest", "gpt-4", "gpt-4o", "o1-mini"},
         "",
         "",
         false,
         "/v1/models",
         {{"Authorization", "Bearer sk-o"}}},
        {"openai array form", "openai", "sk-o", "", json_reply(200, R"([[["gpt-4o"],{"id":"gpt-4"}]])"),
         Models{"gpt-4", "gpt-4o"}, "", "", false, "/v1/models"},
        {"openai no chat model", "openai", "sk-o", "",
         json_reply(200, R"({"data":[{"id":"whisper-1"},{"id":"dall-e-3"}]})"), std::nullopt, "SETUP",
         "OpenAI returned no chat models for this key.", false, "/v1/models"},
        {"openai 401", "openai", "sk-o", "", json_reply(401, long_body), std::nullopt, "SETUP",
         "OpenAI models returned 401 Unauthorized: " + long_body.substr(0, 240) + "\u2026", false, "/v1/models"},
        {"openai bad entry", "openai", "sk-o", "", json_reply(200, R"({"data":[{"id":5}]})"), std::nullopt, "SETUP",
         "OpenAI models parse failed: ", true, "/v1/models"},
        {"anthropic",
         "anthropic",
         "sk-a",
         "",
         json_reply(200, R"({"data":[{"id":"claude-3-5-haiku-latest"},{"id":"Claude-x"},{"id":"other"}]})"),
         Models{"claude-3-5-haiku-latest"},
         "",
         "",
         false,
         "/v1/models",
         {{"x-api-key", "sk-a"}, {"anthropic-version", "2023-06-01"}},
         {"Authorization"}},
        {"anthropic no claude", "anthropic", "sk-a", "", json_reply(200, R"({"data":[{"id":"Claude-x"}]})"),
         std::nullopt, "SETUP", "Anthropic returned no Claude models for this key.", false, "/v1/models"},
        {"openrouter",
         "openrouter",
         "sk-r",
         "",
         json_reply(200, R"({"data":[{"id":"openai/gpt-4o-mini"},{"id":"anthropic/claude-3-5-haiku"}]})"),
         Models{"anthropic/claude-3-5-haiku", "openai/gpt-4o-mini"},
         "",
         "",
         false,
         "/api/v1/models",
         {{"Authorization", "Bearer sk-r"}}},
        {"openrouter 500", "openrouter", "sk-r", "", json_reply(500, "down"), std::nullopt, "SETUP",
         "Models endpoint returned 500 Internal Server Error: down", false, "/api/v1/models"},
        {"compatible blank base", "openai_compatible", std::nullopt, "  //  ", json_reply(200, "{}"), std::nullopt,
         "VALIDATION", "Base URL is empty."},
        {"compatible 404",
         "openai_compatible",
         std::nullopt,
         "{peer}/v1/",
         json_reply(404, ""),
         std::nullopt,
         "SETUP",
         "Models endpoint returned 404 Not Found: ",
         false,
         "/v1/models",
         {},
         {"Authorization"}},
        {"compatible empty data", "openai_compatible", std::nullopt, " {peer}/v1// ", json_reply(200, R"({"data":[]})"),
         std::nullopt, "SETUP", "Models endpoint returned an empty list.", false, "/v1/models"},
        {"compatible no data", "openai_compatible", std::nullopt, "{peer}/v1", json_reply(200, R"({"models":[]})"),
         std::nullopt, "SETUP", "Models response parse failed: ", true, "/v1/models"},
        {"compatible keyed",
         "openai_compatible",
         "sk-c",
         "{peer}/v1",
         json_reply(200, R"({"data":[{"id":"zeta"},{"id":"alpha"},{"id":"zeta"}]})"),
         Models{"alpha", "zeta"},
         "",
         "",
         false,
         "/v1/models",
         {{"Authorization", "Bearer sk-c"}}},
        {"compatible refused", "openai_compatible", std::nullopt, "http://127.0.0.1:1/v1", json_reply(200, "{}"),
         std::nullopt, "SETUP", "Models request failed: ", true, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A compatible server is reached over plain http at the address in the row. The fixed APIs
        // get a peer with the tests' certificate.
        const bool compatible = row.provider == "openai_compatible";
        auto peer = compatible ? std::make_unique<test_support::ScriptedHttpPeer>(row.script)
                               : std::make_unique<test_support::ScriptedHttpPeer>(row.script, test_support::TestCertificates::shared());
        ASSERT_NE(peer->port(), 0);
        services::ai::providers::Endpoints endpoints;
        // All four fixed APIs lead to the same peer, so the recorded path and headers are what
        // show which one was called.
        endpoints.openai_base = endpoints.anthropic_base = endpoints.gemini_base = endpoints.openrouter_base =
            peer->url();
        endpoints.extra_ca_file = test_support::TestCertificates::shared().ca_file.string();
        endpoints.connect_limit = std::chrono::seconds(5);
        endpoints.total_limit = std::chrono::seconds(10);
        std::string base = row.base_url;
        // The peer's port is known only once it runs, so the address is filled in here. The 6 is
        // the length of "{peer}"; a base without it is used as it stands.
        if (const auto at = base.find("{peer}"); at != std::string::npos)
            base.replace(at, 6, peer->url());

        // New for each row, so a key stored for one row cannot make a later row without a key
        // succeed.
        auto secrets = std::make_shared<MemorySecretStore>();
        if (row.key) {
            // Stored for the provider asked for and for the one it may be mistaken for.
            ASSERT_TRUE(services::ai::keyring_secrets::store_api_key(secrets, row.provider, *row.key));
            // For the row that asks for "OpenAI" a key is thus present under the real id too, and
            // the failure can only come from the id being unknown, not from a missing key.
            ASSERT_TRUE(services::ai::keyring_secrets::store_api_key(secrets, "openai", *row.key));
        }
        auto fetched = runtime::block_on(catalog::fetch_provider_models(endpoints, row.provider, secrets, base));
        if (row.models) {
            ASSERT_TRUE(fetched) << fetched.error().message;
            EXPECT_EQ(*fetched, *row.models);
        } else {
            ASSERT_FALSE(fetched);
            EXPECT_EQ(fetched.error().code, row.code);
            // Parse and connection failures end in detail from below the catalogue, so those rows
            // fix the beginning alone.
            if (row.prefix)
                EXPECT_TRUE(fetched.error().message.starts_with(row.message)) << fetched.error().message;
            else
                EXPECT_EQ(fetched.error().message, row.message);
        }
        const auto requests = peer->stop_and_take_requests();
        // The fetch was settled without reaching the peer: from a fixed list, by a missing key, by
        // a bad id or base, or because the row's base points at another port.
        if (!row.path) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        // One fetch is one request, so a failed status must not be tried again.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, *row.path);
        EXPECT_EQ(requests[0].body, "");
        for (const auto& [name, value] : row.headers)
            EXPECT_EQ(requests[0].header(name), value) << name;
        // Guards the other direction: Anthropic gets its key in x-api-key and must not also
        // receive a bearer token, and a compatible server without a stored key gets no
        // Authorization header.
        for (const auto& name : row.absent_headers)
            EXPECT_EQ(requests[0].header(name), std::nullopt) << name;
    }
}

} // namespace
