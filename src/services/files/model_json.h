// JSON forms of the file manager's records (kept apart so nlohmann stays out of model.h): the
// requests are read with their camel-case keys, unknown keys ignored and null equal to absent; the
// two results are written with exactly their keys, in declaration order.
#pragma once

#include <tuple>

#include "services/files/model.h"
#include "services/sftp/entry_json.h"
#include "json/json.h"

// Only protocol and path are required. An SFTP endpoint without "hostId" therefore still decodes,
// and is refused later by with_sftp_endpoint with "Choose a saved server." A missing port also
// stays empty here.
template <> struct json::Codec<services::files::FileEndpoint> : json::RecordCodec<services::files::FileEndpoint> {
    using R = services::files::FileEndpoint;
    static constexpr std::string_view record_name = "FileEndpoint";
    // Each entry ties a JSON key to a member. A member added to the struct stays out of the JSON
    // until it is listed here too.
    static constexpr auto fields = std::tuple{
        json::field("protocol", &R::protocol),          json::field("path", &R::path),
        json::optional_field("hostId", &R::host_id),    json::optional_field("password", &R::password),
        json::optional_field("address", &R::address),   json::optional_field("port", &R::port),
        json::optional_field("username", &R::username),
    };
};

// All three keys are required, but any text passes as kind: is_directory_kind later treats
// whatever is not "directory" or "dir" as no folder.
template <> struct json::Codec<services::files::TransferItem> : json::RecordCodec<services::files::TransferItem> {
    using R = services::files::TransferItem;
    static constexpr std::string_view record_name = "TransferItem";
    static constexpr auto fields = std::tuple{
        json::field("path", &R::path),
        json::field("name", &R::name),
        json::field("kind", &R::kind),
    };
};

// The endpoints and items use the codecs above. An empty items list is not a decoding matter;
// guard_items is what refuses it.
template <> struct json::Codec<services::files::TransferRequest> : json::RecordCodec<services::files::TransferRequest> {
    using R = services::files::TransferRequest;
    static constexpr std::string_view record_name = "TransferRequest";
    static constexpr auto fields = std::tuple{
        json::field("source", &R::source),
        json::field("items", &R::items),
        json::field("destination", &R::destination),
    };
};

// The name is taken as sent, so trimming and the check for slashes or ".." are left to the
// operation that uses it.
template <> struct json::Codec<services::files::MkdirRequest> : json::RecordCodec<services::files::MkdirRequest> {
    using R = services::files::MkdirRequest;
    static constexpr std::string_view record_name = "MkdirRequest";
    static constexpr auto fields = std::tuple{
        json::field("endpoint", &R::endpoint),
        json::field("name", &R::name),
    };
};

// Takes the same item records as a copy, including the kind, which delete_sftp_path falls back on
// when it cannot look at the path itself.
template <> struct json::Codec<services::files::DeleteRequest> : json::RecordCodec<services::files::DeleteRequest> {
    using R = services::files::DeleteRequest;
    static constexpr std::string_view record_name = "DeleteRequest";
    static constexpr auto fields = std::tuple{
        json::field("endpoint", &R::endpoint),
        json::field("items", &R::items),
    };
};

// The entries are written by the SftpEntry codec from entry_json.h, so a local listing has the
// same entry form as a remote one.
template <>
struct json::Codec<services::files::FileListResponse> : json::RecordCodec<services::files::FileListResponse> {
    using R = services::files::FileListResponse;
    static constexpr std::string_view record_name = "FileListResponse";
    static constexpr auto fields = std::tuple{
        json::field("path", &R::path),
        json::field("entries", &R::entries),
        json::field("truncated", &R::truncated),
    };
};

// All three numbers are plain fields, so a zero count is a value like any other and not an absent
// one.
template <> struct json::Codec<services::files::TransferCounts> : json::RecordCodec<services::files::TransferCounts> {
    using R = services::files::TransferCounts;
    static constexpr std::string_view record_name = "TransferCounts";
    static constexpr auto fields = std::tuple{
        json::field("files", &R::files),
        json::field("directories", &R::directories),
        json::field("skipped", &R::skipped),
    };
};
