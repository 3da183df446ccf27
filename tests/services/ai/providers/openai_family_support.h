// What the OpenAI, OpenAI-compatible and OpenRouter tests share: keys in memory, requests from
// JSON, a chunk recorder, endpoints aimed at a loopback peer, and a stream script from payloads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.h"
#include "services/ai/model/model.h"
#include "services/ai/model/model_json.h"
#include "services/ai/prompts/provider_request.h"
#include "services/ai/providers/provider.h"
#include "services/ai/providers/transport.h"
#include "services/keyring/keyring_service.h"

namespace openai_family_test {

using services::ai::providers::ProviderChunk;

// Provider keys in a map, for the tests where the store itself is not under test.
class MemoryProviderKeys final : public services::keyring::KeyringService {
public:
    Result<void> set(const services::keyring::KeyringKey& key, std::string_view value) override {
        std::lock_guard lock(m_mutex);
        m_values[key.service + "/" + key.account] = std::string(value);
        return {};
    }
    Result<std::string> get(const services::keyring::KeyringKey& key) override {
        std::lock_guard lock(m_mutex);
        auto found = m_values.find(key.service + "/" + key.account);
        if (found == m_values.end())
            return std::unexpected(AppError::not_found("Keychain entry"));
        return found->second;
    }
    Result<void> remove(const services::keyring::KeyringKey& key) override {
        std::lock_guard lock(m_mutex);
        m_values.erase(key.service + "/" + key.account);
        return {};
    }
    bool exists(const services::keyring::KeyringKey& key) override {
        std::lock_guard lock(m_mutex);
        return m_values.contains(key.service + "/" + key.account);
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
};

inline std::shared_ptr<MemoryProviderKeys> keys_with(std::string_view provider, std::string_view key) {
    auto keys = std::make_shared<MemoryProviderKeys>();
    if (!key.empty())
        (void)keys->set({"Harbrek", "ai:" + std::string(provider)}, key);
    return keys;
}

inline services::ai::model::ChatRequest chat_request(std::string_view json_text) {
    auto value = json::parse(json_text);
    EXPECT_TRUE(value.has_value()) << json_text;
    // "stream" is required on the wire; these tests leave it out when it does not matter.
    if (value && value->is_object() && !value->contains("stream"))
        (*value)["stream"] = false;
    auto request = json::decode<services::ai::model::ChatRequest>(*value);
    EXPECT_TRUE(request.has_value()) << json_text;
    return request.value_or(services::ai::model::ChatRequest{});
}

// What the provider is asked for a page's request, assembled as the program assembles it.
inline services::ai::providers::ProviderRequest asked(const services::ai::model::ChatRequest& request,
                                                      services::ai::providers::ProviderId provider) {
    return services::ai::prompts::provider_request(request, provider);
}

// Records every chunk, from whichever thread delivers it.
class ChunkLog {
public:
    services::ai::providers::OnChunk callback() {
        return std::make_shared<const services::ai::providers::ChunkCallback>([this](ProviderChunk chunk) {
            std::lock_guard lock(m_mutex);
            m_chunks.push_back(std::move(chunk));
        });
    }
    std::vector<ProviderChunk> chunks() const {
        std::lock_guard lock(m_mutex);
        return m_chunks;
    }
    // The deltas, with "<final>" for the final chunk.
    std::vector<std::string> seen() const {
        std::vector<std::string> out;
        for (const auto& chunk : chunks())
            out.push_back(chunk.final ? std::string("<final>") : chunk.delta);
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<ProviderChunk> m_chunks;
};

// Endpoints with every fixed API at `base`, trusting `ca_file`.
inline services::ai::providers::Endpoints endpoints_at(const std::string& base, const std::string& ca_file = {}) {
    services::ai::providers::Endpoints endpoints;
    endpoints.openai_base = base;
    endpoints.anthropic_base = base;
    endpoints.gemini_base = base;
    endpoints.openrouter_base = base;
    endpoints.extra_ca_file = ca_file;
    endpoints.connect_limit = std::chrono::milliseconds(5'000);
    endpoints.total_limit = std::chrono::milliseconds(20'000);
    return endpoints;
}

// "data: <payload>\n\n" for each payload.
inline std::string sse_lines(const std::vector<std::string>& payloads) {
    std::string out;
    for (const auto& payload : payloads)
        out += "data: " + payload + "\n\n";
    return out;
}

// A chat-completions stream event with one choice per content (nullptr: a delta without content).
inline std::string delta_event(const std::vector<const char*>& contents) {
    nlohmann::json choices = nlohmann::json::array();
    for (const char* content : contents) {
        nlohmann::json delta = nlohmann::json::object();
        if (content)
            delta["content"] = content;
        choices.push_back({{"delta", delta}});
    }
    return nlohmann::json{{"choices", choices}}.dump();
}

inline nlohmann::json header_list(const char* content_type) {
    return nlohmann::json::array({nlohmann::json::array({"Content-Type", content_type})});
}

// One scripted response: status, event-stream headers, the given pieces, plus the extra keys.
inline std::string stream_script(int status, const std::vector<std::string>& pieces, nlohmann::json extra = {}) {
    nlohmann::json response = {{"status", status},
                               {"headers", header_list("text/event-stream")},
                               {"pieces", pieces}};
    if (extra.is_object())
        response.update(extra);
    return nlohmann::json::array({response}).dump();
}

inline std::string json_script(int status, const std::string& body, nlohmann::json extra = {}) {
    nlohmann::json response = {{"status", status},
                               {"headers", header_list("application/json")},
                               {"pieces", {body}}};
    if (extra.is_object())
        response.update(extra);
    return nlohmann::json::array({response}).dump();
}

// The JSON string form of a text, quotes included.
inline std::string quoted(std::string_view text) {
    return nlohmann::json(std::string(text)).dump();
}

} // namespace openai_family_test
