// ai_status.
#include "commands/ai/ai_status.h"

#include <utility>

#include "services/ai/orchestrator.h"
#include "services/ai/providers/router_json.h"
#include "services/keyring/keyring_service.h"
#include "json/json.h"

// Answers the assistant's status as one JSON object. The handler looks up the orchestrator and the
// secret store, awaits the provider service, and answer encodes the result through this codec. The
// specialization must come before the handler, where answer first needs it.
template <> struct json::Codec<services::ai::providers::AiStatus> {
    // {"enabled","localOnly","providers","providersWithKeys"}, compact, in that order.
    static json::Record encode(const services::ai::providers::AiStatus& status) {
        json::Record record = json::Record::object();
        record["enabled"] = status.enabled;
        record["localOnly"] = status.local_only;
        // Starts as an explicit array, so an empty provider list is written as [] and not as null.
        json::Record list = json::Record::array();
        for (const auto& info : status.providers)
            list.push_back(json::encode(info));
        record["providers"] = std::move(list);
        record["providersWithKeys"] = status.providers_with_keys;
        return record;
    }
};

namespace commands::ai {

runtime::Task<Reply> status(Context context) {
    // The orchestrator is required: without it the call is rejected, while a missing secret store
    // travels on as a null pointer.
    auto orchestrator = CO_TRY_ARG(context.state<services::ai::orchestrator::Orchestrator>("state"));
    // A missing secret store is reported by the service, after the settings and the provider list.
    auto secret_store = context.app.state.find<services::keyring::KeyringService>();
    auto answered = co_await orchestrator->providers().status(std::move(secret_store));
    co_return answer(answered);
}

} // namespace commands::ai
