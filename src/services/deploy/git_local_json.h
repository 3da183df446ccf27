// The JSON form of a local git snapshot (kept apart from git_local.h so nlohmann stays out of it).
#pragma once

#include "services/deploy/git_local.h"
#include "json/json.h"

template <>
struct json::Codec<services::deploy::git_local::LocalSnapshot>
    : json::RecordCodec<services::deploy::git_local::LocalSnapshot> {
    using R = services::deploy::git_local::LocalSnapshot;
    static constexpr std::string_view record_name = "LocalSnapshot";
    static constexpr auto fields = std::tuple{
        json::field("repository", &R::repository),
        json::optional_field("revision", &R::revision),
        json::optional_field("branch", &R::branch),
        json::field("dirty", &R::dirty),
        json::optional_field("ahead", &R::ahead),
        json::optional_field("behind", &R::behind),
        json::field("log", &R::log),
        json::field("changedFiles", &R::changed_files),
        json::optional_field("note", &R::note),
    };
};
