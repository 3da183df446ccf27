// The JSON form of a provider list entry (kept apart from router.h so nlohmann stays out of it).
#pragma once

#include "services/ai/providers/router.h"
#include "json/json.h"

// Written only: {"id","label","needsApiKey","defaultModel","models"}, compact, in that order.
template <> struct json::Codec<services::ai::model::ProviderInfo> {
    static json::Record encode(const services::ai::model::ProviderInfo& info) {
        json::Record record = json::Record::object();
        record["id"] = info.id;
        record["label"] = info.label;
        record["needsApiKey"] = info.needs_api_key;
        record["defaultModel"] = info.default_model;
        record["models"] = info.models;
        return record;
    }
};
