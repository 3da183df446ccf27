// JSON forms of the saved port forward, its input and a session's active-forward entry (kept apart
// from model.h and active.h so nlohmann stays out of them).
#pragma once

#include "services/port_forward/active.h"
#include "services/port_forward/model.h"
#include "json/json.h"

// The JSON form of the kind. It has its own table of texts, separate from kind_name, which serves
// the database side, so a new or renamed kind must be changed in both places. It stands before the
// record codecs because they have a kind field, and a specialisation must be declared before its
// first use.
template <>
struct json::Codec<services::port_forward::PortForwardKind> : json::EnumCodec<services::port_forward::PortForwardKind> {
    using K = services::port_forward::PortForwardKind;
    static constexpr json::EnumName<K> names[] = {
        {K::Local, "local"},
        {K::Remote, "remote"},
        {K::Dynamic, "dynamic"},
    };
};

template <>
struct json::Codec<services::port_forward::PortForward> : json::RecordCodec<services::port_forward::PortForward> {
    using R = services::port_forward::PortForward;
    static constexpr std::string_view record_name = "PortForward";
    // The order of entries is the order of the keys in the JSON. "enabled" is a plain field here,
    // unlike in the input below, because a saved record always has a value for it.
    static constexpr auto fields = std::tuple{
        json::field("id", &R::id),
        json::field("hostId", &R::host_id),
        json::field("label", &R::label),
        json::field("kind", &R::kind),
        json::field("bindHost", &R::bind_host),
        json::field("bindPort", &R::bind_port),
        json::optional_field("targetHost", &R::target_host),
        json::optional_field("targetPort", &R::target_port),
        json::field("enabled", &R::enabled),
        json::field("createdAt", &R::created_at),
        json::field("updatedAt", &R::updated_at),
    };
};

// An absent "bindHost" is "127.0.0.1" and an absent "enabled" false (the members' initialisers);
// a null "bindHost" is a wrong type. Unknown keys are ignored.
template <>
struct json::Codec<services::port_forward::PortForwardInput>
    : json::RecordCodec<services::port_forward::PortForwardInput> {
    using R = services::port_forward::PortForwardInput;
    static constexpr std::string_view record_name = "PortForwardInput";
    static constexpr auto fields = std::tuple{
        json::field("hostId", &R::host_id),
        json::field("label", &R::label),
        json::field("kind", &R::kind),
        json::defaulted_field("bindHost", &R::bind_host),
        json::field("bindPort", &R::bind_port),
        json::optional_field("targetHost", &R::target_host),
        json::optional_field("targetPort", &R::target_port),
        json::defaulted_field("enabled", &R::enabled),
    };
};

template <>
struct json::Codec<services::port_forward::runtime::ActivePortForward>
    : json::RecordCodec<services::port_forward::runtime::ActivePortForward> {
    using R = services::port_forward::runtime::ActivePortForward;
    static constexpr std::string_view record_name = "ActivePortForward";
    // The status is carried as plain text: the codec does not restrict it to "active" or "failed",
    // so the code that builds entries must keep to those two.
    static constexpr auto fields = std::tuple{
        json::field("forwardId", &R::forward_id),
        json::field("label", &R::label),
        json::field("kind", &R::kind),
        json::field("bindHost", &R::bind_host),
        json::field("bindPort", &R::bind_port),
        json::optional_field("targetHost", &R::target_host),
        json::optional_field("targetPort", &R::target_port),
        json::field("status", &R::status),
        json::optional_field("error", &R::error),
    };
};
