// JSON forms of the chat request and proposal records (kept apart from model.h so nlohmann stays
// out of it). The request records are read as the command bridge reads an argument; the proposals
// are written compact, every key present.
#pragma once

#include "services/ai/model/model.h"
#include "json/json.h"

// Written by hand for "tags": absent or null is the empty list, a null element is refused.
template <> struct json::Codec<services::ai::model::ContextHost> {
    static json::Decoded<services::ai::model::ContextHost> decode(const json::Value& value);
};

template <>
struct json::Codec<services::ai::model::ActiveSession> : json::RecordCodec<services::ai::model::ActiveSession> {
    using R = services::ai::model::ActiveSession;
    static constexpr std::string_view record_name = "ActiveSession";
    static constexpr auto fields = std::tuple{
        json::optional_field("sessionId", &R::session_id),
        json::field("kind", &R::kind),
        json::optional_field("title", &R::title),
    };
};

template <>
struct json::Codec<services::ai::model::ContextSelection> : json::RecordCodec<services::ai::model::ContextSelection> {
    using R = services::ai::model::ContextSelection;
    static constexpr std::string_view record_name = "ContextSelection";
    static constexpr auto fields = std::tuple{
        json::field("source", &R::source),
        json::field("text", &R::text),
    };
};

// Written by hand for "compareTargets": absent or null is the empty list.
template <> struct json::Codec<services::ai::model::ChatRequest> {
    static json::Decoded<services::ai::model::ChatRequest> decode(const json::Value& value);
};

template <>
struct json::Codec<services::ai::model::MemoryProposal> : json::RecordCodec<services::ai::model::MemoryProposal> {
    using R = services::ai::model::MemoryProposal;
    static constexpr std::string_view record_name = "MemoryProposal";
    static constexpr auto fields = std::tuple{
        json::field("id", &R::id),       json::optional_field("title", &R::title),      json::field("body", &R::body),
        json::field("scope", &R::scope), json::optional_field("scopeId", &R::scope_id),
    };
};

template <>
struct json::Codec<services::ai::model::SnippetProposal> : json::RecordCodec<services::ai::model::SnippetProposal> {
    using R = services::ai::model::SnippetProposal;
    static constexpr std::string_view record_name = "SnippetProposal";
    static constexpr auto fields = std::tuple{
        json::field("name", &R::name),
        json::field("command", &R::command),
        json::optional_field("description", &R::description),
    };
};
