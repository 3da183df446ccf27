// What the chat-run command tests share: a recording event sink, a secret store without provider
// keys, scripted OpenAI-compatible answers for the loopback peer, and the fixture that registers an
// orchestrator over the harness's database and sends chat requests through the command table.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_harness.h"
#include "events/events.h"
#include "services/ai/orchestrator.h"
#include "services/ai/providers/transport.h"
#include "services/keyring/keyring_service.h"
#include "support/scripted_http_peer.h"

namespace chat_run_test {

using namespace std::chrono_literals;
using test_support::ScriptedHttpPeer;

// Every event the backend emits, in order, with a wait for the next ones.
class ChatEvents final : public events::Sink {
public:
    void deliver(std::string_view name, std::string payload_json) override {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(name), std::move(payload_json));
        m_arrived.notify_all();
    }

    // The payloads of the events of that name, in order.
    std::vector<std::string> payloads(std::string_view name) const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& [event, payload] : m_events)
            if (event == name)
                out.push_back(payload);
        return out;
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& event : m_events)
            out.push_back(event.first);
        return out;
    }
    bool wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_for(lock, limit, [&] {
            return static_cast<std::size_t>(std::count_if(m_events.begin(), m_events.end(), [&](const auto& event) {
                       return event.first == name;
                   })) >= count;
        });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::pair<std::string, std::string>> m_events;
};

// No provider key is stored: the OpenAI-compatible server here takes none.
class NoProviderKeys final : public services::keyring::KeyringService {
public:
    Result<void> set(const services::keyring::KeyringKey&, std::string_view) override { return {}; }
    Result<std::string> get(const services::keyring::KeyringKey&) override {
        return std::unexpected(AppError::not_found("Keychain entry"));
    }
    Result<void> remove(const services::keyring::KeyringKey&) override { return {}; }
    bool exists(const services::keyring::KeyringKey&) override { return false; }
};

// A chat-completions answer read whole.
inline std::string whole_answer(std::string_view text, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json body = {{"choices", {{{"message", {{"content", text}}}}}}};
    nlohmann::json response = {{"status", 200},
                               {"headers", nlohmann::json::array({nlohmann::json::array({"Content-Type", "application/json"})})},
                               {"pieces", {body.dump()}}};
    response.update(extra);
    return response.dump();
}

// A chat-completions stream of these pieces, then the extra keys ("stall", ...).
inline std::string streamed_answer(const std::vector<std::string>& deltas, bool done,
                            nlohmann::json extra = nlohmann::json::object()) {
    std::vector<std::string> pieces;
    for (const auto& delta : deltas)
        pieces.push_back("data: " + nlohmann::json{{"choices", {{{"delta", {{"content", delta}}}}}}}.dump() + "\n\n");
    if (done)
        pieces.push_back("data: [DONE]\n\n");
    nlohmann::json response = {{"status", 200},
                               {"headers", nlohmann::json::array({nlohmann::json::array({"Content-Type", "text/event-stream"})})},
                               {"pieces", pieces}};
    response.update(extra);
    return response.dump();
}

inline std::string script(std::initializer_list<std::string> responses) {
    std::string out = "[";
    for (const auto& response : responses)
        out += (out.size() > 1 ? "," : "") + response;
    return out + "]";
}

class ChatRunHarness : public test_support::CommandHarness {
protected:
    ChatRunHarness() {
        m_app.events = events::Emitter(m_events);
        m_app.state.add(std::shared_ptr<services::keyring::KeyringService>(std::make_shared<NoProviderKeys>()));
        services::ai::providers::Endpoints endpoints;
        endpoints.connect_limit = 5s;
        endpoints.total_limit = 20s;
        m_app.state.add(std::make_shared<services::ai::orchestrator::Orchestrator>(
            m_db.pool(), nullptr, std::move(endpoints), nullptr, m_app.events));
    }

    // Switches the assistant on with the given settings (JSON members without braces) over the
    // required ones.
    void enable(const std::string& extra = "") {
        nlohmann::json input = {{"enabled", true}, {"localOnly", false}, {"previewContext", true}};
        input.update(nlohmann::json::parse("{" + extra + "}"));
        ok("ai_settings_update", nlohmann::json{{"input", input}}.dump());
    }
    // The assistant on, answering through the peer's OpenAI-compatible server.
    void use_peer(const ScriptedHttpPeer& peer, const std::string& extra = "") {
        enable(R"("defaultProvider":"openai_compatible","openaiCompatibleBaseUrl":")" + peer.url("/v1") + "\"" +
               (extra.empty() ? "" : "," + extra));
    }

    commands::Reply send(const std::string& request) { return call("ai_chat_send", R"({"request":)" + request + "}"); }
    std::future<commands::Reply> send_later(std::string request) {
        return std::async(std::launch::async, [this, request = std::move(request)] { return send(request); });
    }

    std::string scalar(std::string_view sql, std::string_view bound = {}) {
        auto lease = m_db.pool()->acquire().value();
        auto select = lease->prepare(sql).value();
        if (sql.find('?') != std::string_view::npos)
            select.bind(1, bound);
        if (!select.step().value())
            return "<no row>";
        return select.is_null(0) ? "null" : select.column_text(0);
    }
    // The run's events as "type payload" lines, by sequence.
    std::vector<std::string> run_events(std::string_view run_id) {
        auto lease = m_db.pool()->acquire().value();
        auto select = lease->prepare("SELECT event_type || ' ' || payload FROM ai_run_events WHERE run_id = ? "
                                     "ORDER BY sequence")
                          .value();
        select.bind(1, run_id);
        std::vector<std::string> lines;
        while (select.step().value())
            lines.push_back(select.column_text(0));
        return lines;
    }
    std::string row_count(std::string_view table) { return scalar("SELECT COUNT(*) FROM " + std::string(table)); }

    std::shared_ptr<ChatEvents> m_events = std::make_shared<ChatEvents>();
};

} // namespace chat_run_test
