// JSON form of a verification step (kept apart from evidence.h so nlohmann stays out of it).
#pragma once

#include "services/ai/verified_change/evidence.h"
#include "json/json.h"

template <>
struct json::Codec<services::ai::verified_change::VerifiedChangeCheck>
    : json::RecordCodec<services::ai::verified_change::VerifiedChangeCheck> {
    using R = services::ai::verified_change::VerifiedChangeCheck;
    static constexpr std::string_view record_name = "VerifiedChangeCheck";
    static constexpr auto fields = std::tuple{
        json::field("id", &R::id),
        json::field("label", &R::label),
        json::field("command", &R::command),
        json::field("status", &R::status),
        json::optional_field("exitCode", &R::exit_code),
        json::optional_field("output", &R::output),
    };
};
