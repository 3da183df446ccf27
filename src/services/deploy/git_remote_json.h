// JSON forms of the live revision and the deploy status (kept apart from git_remote.h so nlohmann
// stays out of it). Only written: every key always present, an absent value as null.
#pragma once

#include <string>

#include "json/json.h"
#include "services/deploy/git_local_json.h"
#include "services/deploy/git_remote.h"

template <> struct json::Codec<services::deploy::model::RemoteRevision> {
    using R = services::deploy::model::RemoteRevision;
    static json::Record encode(const R& remote) {
        json::Record out = json::Record::object();
        out["revision"] = json::encode(remote.revision);
        out["source"] = std::string(services::deploy::model::as_str(remote.source));
        out["probedAt"] = remote.probed_at;
        out["note"] = json::encode(remote.note);
        return out;
    }
};

template <> struct json::Codec<services::deploy::model::DeployStatus> {
    using R = services::deploy::model::DeployStatus;
    static json::Record encode(const R& status) {
        json::Record out = json::Record::object();
        out["profileId"] = status.profile_id;
        out["local"] = json::encode(status.local);
        out["remote"] = json::encode(status.remote);
        out["aheadBy"] = json::encode(status.ahead_by);
        return out;
    }
};
