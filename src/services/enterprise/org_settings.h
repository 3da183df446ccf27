// The organization record: the one "default" row of enterprise_org, read and replaced locally.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"
#include "runtime/task.h"

namespace storage {
class Pool;
}

namespace services::enterprise {

// The record as stored and answered.
struct EnterpriseOrgSettings {
    std::string id;
    std::string org_name;
    std::string org_slug;
    std::vector<std::string> allowed_providers;
    std::vector<std::string> blocked_tools;
    bool require_local_only_prod = false;
    std::optional<std::string> audit_export_path;
    std::optional<std::string> shared_reports_path;
    std::optional<std::string> trusted_toolkit_public_key;
    std::int64_t updated_at = 0;

    bool operator==(const EnterpriseOrgSettings&) const = default;
};

// The replacement record of an update; every left-out key stands for its default.
struct EnterpriseOrgInput {
    std::string org_name;
    std::string org_slug;
    std::vector<std::string> allowed_providers;
    std::vector<std::string> blocked_tools;
    bool require_local_only_prod = false;
    std::optional<std::string> audit_export_path;
    std::optional<std::string> shared_reports_path;
    std::optional<std::string> trusted_toolkit_public_key;
};

// Trims Unicode white space; absent when nothing is left.
std::optional<std::string> optional_trim(std::optional<std::string> value);

// Reads the row anew on every call (nothing is cached). NOT_FOUND "Organization settings was not
// found." without the row; a database failure is its converted error, never an empty policy. A list
// column that is not a JSON array of strings reads as an empty list.
runtime::Task<Result<EnterpriseOrgSettings>> get_org_settings(std::shared_ptr<storage::Pool> pool);

// Replaces every column of the row (an input key left out writes its default) and answers the row
// read again. A blank name is refused before anything is written.
runtime::Task<Result<EnterpriseOrgSettings>> update_org_settings(std::shared_ptr<storage::Pool> pool,
                                                                 EnterpriseOrgInput input);

} // namespace services::enterprise

// JSON forms, defined in org_settings.cpp so nlohmann's full header stays out of here.
namespace json {
template <class T> struct Codec;
struct Error;
} // namespace json

template <> struct json::Codec<services::enterprise::EnterpriseOrgSettings> {
    static nlohmann::ordered_json encode(const services::enterprise::EnterpriseOrgSettings& settings);
};

template <> struct json::Codec<services::enterprise::EnterpriseOrgInput> {
    static std::expected<services::enterprise::EnterpriseOrgInput, json::Error> decode(const nlohmann::json& value);
};
