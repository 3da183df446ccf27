// JSON forms of the session records (kept apart from model.h so nlohmann stays out of it).
#pragma once

#include "json/json.h"
#include "services/ssh/model.h"

// Compile-time tables tie the session enums and records to their JSON names, and the base codecs
// work from those tables. Record members appear in camelCase, so host_id becomes "hostId". Enum
// members go through the enum codecs, so a SessionInfo whose status is OpeningPty carries
// "opening_pty".
template <>
struct json::Codec<services::ssh::model::SessionStatus> : json::EnumCodec<services::ssh::model::SessionStatus> {
    using S = services::ssh::model::SessionStatus;
    // These strings match status_name in model.cpp; nothing ties the two lists together, so change
    // them as a pair.
    static constexpr json::EnumName<S> names[] = {
        {S::Idle, "idle"},
        {S::Connecting, "connecting"},
        {S::Authenticating, "authenticating"},
        {S::OpeningPty, "opening_pty"},
        {S::Connected, "connected"},
        {S::Reconnecting, "reconnecting"},
        {S::Disconnecting, "disconnecting"},
        {S::Disconnected, "disconnected"},
        {S::Failed, "failed"},
    };
};

template <>
struct json::Codec<services::ssh::model::DisconnectReason>
    : json::EnumCodec<services::ssh::model::DisconnectReason> {
    using R = services::ssh::model::DisconnectReason;
    // The same pairing holds with reason_name.
    static constexpr json::EnumName<R> names[] = {
        {R::Network, "network"}, {R::Authentication, "authentication"}, {R::HostKey, "host_key"},
        {R::User, "user"},       {R::Unknown, "unknown"},
    };
};

template <>
struct json::Codec<services::ssh::model::ConnectRequest> : json::RecordCodec<services::ssh::model::ConnectRequest> {
    using R = services::ssh::model::ConnectRequest;
    static constexpr std::string_view record_name = "ConnectRequest";
    // The three std::optional members use optional_field and the rest use field. Each entry binds
    // a name to a member pointer, so a renamed C++ member fails to compile here, while a changed
    // string silently alters the JSON.
    static constexpr auto fields = std::tuple{
        json::field("hostId", &R::host_id),
        json::field("hostLabel", &R::host_label),
        json::field("address", &R::address),
        json::field("port", &R::port),
        json::field("username", &R::username),
        json::field("authMethod", &R::auth_method),
        json::optional_field("password", &R::password),
        json::optional_field("privateKey", &R::private_key),
        json::optional_field("keyFingerprint", &R::key_fingerprint),
        json::field("cols", &R::cols),
        json::field("rows", &R::rows),
    };
};

// Relies on the SessionStatus codec above, which must be declared before anything instantiates it.
template <>
struct json::Codec<services::ssh::model::SessionInfo> : json::RecordCodec<services::ssh::model::SessionInfo> {
    using R = services::ssh::model::SessionInfo;
    static constexpr std::string_view record_name = "SessionInfo";
    // A member added to SessionInfo stays out of the JSON until it gets an entry here, although
    // the defaulted comparison picks it up at once.
    static constexpr auto fields = std::tuple{
        json::field("id", &R::id),
        json::field("hostId", &R::host_id),
        json::field("hostLabel", &R::host_label),
        json::field("address", &R::address),
        json::field("port", &R::port),
        json::field("status", &R::status),
        json::field("startedAt", &R::started_at),
    };
};
