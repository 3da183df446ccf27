// The records of local terminals: the open request, a terminal's description and what the
// "local:*" events report, with the JSON forms the commands need.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace services::local_pty {

// A terminal is "running" from its creation; "starting" is only announced by an event; "exited"
// is set when its output ends; "failed" is part of the vocabulary the page knows.
enum class LocalPtyStatus { Starting, Running, Exited, Failed };

// The argument "request" of local_pty_open. A size of 0 means the default.
struct OpenLocalPtyRequest {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    // The program to start, used unchanged when present (even when empty).
    std::optional<std::string> shell;
};

// One terminal as the page sees it; cols and rows are the current size after clamping.
struct LocalPtyInfo {
    std::string id;
    std::string title;
    std::string shell;
    LocalPtyStatus status = LocalPtyStatus::Running;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;

    bool operator==(const LocalPtyInfo&) const = default;
};

// The status as the page reads it: "starting", "running", "exited" or "failed".
std::string_view status_name(LocalPtyStatus status);

// "local:status"
struct LocalStatusEvent {
    std::string session_id;
    LocalPtyStatus status = LocalPtyStatus::Running;
};

// "local:error"
struct LocalErrorEvent {
    std::string session_id;
    std::string message;
};

// "local:removed"
struct LocalRemovedEvent {
    std::string session_id;
};

} // namespace services::local_pty

// JSON forms, defined in local_pty_model.cpp so nlohmann's full header stays out of here. Keys are
// lower camel case, written in declaration order; the request is read strictly (unknown keys
// ignored, "shell" optional).
namespace json {
template <class T> struct Codec;
struct Error;
} // namespace json

template <> struct json::Codec<services::local_pty::LocalPtyStatus> {
    static nlohmann::ordered_json encode(services::local_pty::LocalPtyStatus status);
};

template <> struct json::Codec<services::local_pty::OpenLocalPtyRequest> {
    static std::expected<services::local_pty::OpenLocalPtyRequest, json::Error> decode(const nlohmann::json& value);
};

template <> struct json::Codec<services::local_pty::LocalPtyInfo> {
    static nlohmann::ordered_json encode(const services::local_pty::LocalPtyInfo& info);
};
