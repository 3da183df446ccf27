// JSON forms of the deploy profile, its input and its enumerations (kept apart from model.h so
// nlohmann stays out of it).
#pragma once

#include "json/json.h"
#include "services/deploy/model.h"

// EnumCodec, the base, is handed the enumerator and text pairs through `names`, so the
// specialisation holds data and no logic. model.h lists the same three texts for the stored form;
// changing them in one place alone would make the page and the database spell one environment
// differently.
template <>
struct json::Codec<services::deploy::model::DeployEnvironment>
    : json::EnumCodec<services::deploy::model::DeployEnvironment> {
    using E = services::deploy::model::DeployEnvironment;
    static constexpr json::EnumName<E> names[] = {
        {E::Development, "development"},
        {E::Staging, "staging"},
        {E::Production, "production"},
    };
};

template <>
struct json::Codec<services::deploy::model::DeploySyncStrategy>
    : json::EnumCodec<services::deploy::model::DeploySyncStrategy> {
    using E = services::deploy::model::DeploySyncStrategy;
    // The text is not always the enumerator in lower case: GitPush travels as "git_push", with the
    // underscore, and a comparison against JSON text has to use that form.
    static constexpr json::EnumName<E> names[] = {
        {E::Rsync, "rsync"},
        {E::GitPush, "git_push"},
        {E::Sftp, "sftp"},
    };
};

template <>
struct json::Codec<services::deploy::model::DeployReleaseStrategy>
    : json::EnumCodec<services::deploy::model::DeployReleaseStrategy> {
    using E = services::deploy::model::DeployReleaseStrategy;
    // Input without the key is read as Direct, so an atomic release happens only when "atomic" is
    // sent explicitly.
    static constexpr json::EnumName<E> names[] = {
        {E::Direct, "direct"},
        {E::Atomic, "atomic"},
    };
};

// Every key always written, an absent value as null; "lastStatusJson" as the JSON value itself.
template <>
struct json::Codec<services::deploy::model::DeployProfile> {
    using R = services::deploy::model::DeployProfile;
    // Flattens two levels into one object: the members of profile.settings and what the program
    // recorded about the profile become sibling keys. A setting added to DeployProfileInput
    // therefore needs a line here as well as an entry in the field table below, or the page could
    // send it and never get it back.
    static json::Record encode(const R& profile) {
        json::Record out = json::Record::object();
        out["id"] = profile.id;
        out["name"] = profile.settings.name;
        out["hostId"] = profile.settings.host_id;
        out["localPath"] = profile.settings.local_path;
        out["remotePath"] = profile.settings.remote_path;
        // The enumerations go through json::encode to reach the codecs above; the optional members
        // use it too, which is how an empty one becomes null while its key stays.
        out["environment"] = json::encode(profile.settings.environment);
        out["branch"] = profile.settings.branch;
        out["syncStrategy"] = json::encode(profile.settings.sync_strategy);
        out["releaseStrategy"] = json::encode(profile.settings.release_strategy);
        out["excludePatterns"] = json::encode(profile.settings.exclude_patterns);
        out["buildCommand"] = json::encode(profile.settings.build_command);
        out["buildLocal"] = profile.settings.build_local;
        out["artifactPath"] = json::encode(profile.settings.artifact_path);
        out["remoteBuildCommand"] = json::encode(profile.settings.remote_build_command);
        out["restartCommand"] = json::encode(profile.settings.restart_command);
        out["bareRepoUrl"] = json::encode(profile.settings.bare_repo_url);
        out["hookInstallPath"] = json::encode(profile.settings.hook_install_path);
        out["healthCheckUrl"] = json::encode(profile.settings.health_check_url);
        out["nginxEnabled"] = profile.settings.nginx_enabled;
        out["nginxServerName"] = json::encode(profile.settings.nginx_server_name);
        out["nginxRoute"] = json::encode(profile.settings.nginx_route);
        out["lastLocalRevision"] = json::encode(profile.last_local_revision);
        out["lastLocalBranch"] = json::encode(profile.last_local_branch);
        out["lastLocalDirty"] = profile.last_local_dirty;
        out["lastRemoteRevision"] = json::encode(profile.last_remote_revision);
        out["lastRemoteProbeAt"] = json::encode(profile.last_remote_probe_at);
        // The member holds JSON as text. Parsing it first makes {"ok":true} arrive as an object
        // rather than as a quoted string, and a text such as {oops, which does not parse, goes out
        // as an empty object instead of failing the whole profile.
        auto status = json::parse(profile.last_status_json);
        out["lastStatusJson"] = status ? json::Record(*status) : json::Record::object();
        out["createdAt"] = profile.created_at;
        out["updatedAt"] = profile.updated_at;
        out["lastUsedAt"] = json::encode(profile.last_used_at);
        return out;
    }
};

// Seven required keys (a missing one is reported first in the order name, hostId, localPath,
// remotePath, environment, branch, syncStrategy); null is accepted for the nine optional texts
// only. Unknown keys are ignored.
template <>
struct json::Codec<services::deploy::model::DeployProfileInput>
    : json::RecordCodec<services::deploy::model::DeployProfileInput> {
    using R = services::deploy::model::DeployProfileInput;
    static constexpr std::string_view record_name = "DeployProfileInput";
    // Three kinds of entry decide what a missing key does: `field` refuses the input,
    // `defaulted_field` leaves the value DeployProfileInput starts with, and `optional_field`
    // leaves the text absent. The order of the `field` entries matters, since it decides which
    // missing key is reported first. Nothing is trimmed or checked for meaning at this point; that
    // is the work of DeployProfileInput::normalize().
    static constexpr auto fields = std::tuple{
        json::field("name", &R::name),
        json::field("hostId", &R::host_id),
        json::field("localPath", &R::local_path),
        json::field("remotePath", &R::remote_path),
        json::field("environment", &R::environment),
        json::field("branch", &R::branch),
        json::field("syncStrategy", &R::sync_strategy),
        json::defaulted_field("releaseStrategy", &R::release_strategy),
        json::defaulted_field("excludePatterns", &R::exclude_patterns),
        json::optional_field("buildCommand", &R::build_command),
        json::defaulted_field("buildLocal", &R::build_local),
        json::optional_field("artifactPath", &R::artifact_path),
        json::optional_field("remoteBuildCommand", &R::remote_build_command),
        json::optional_field("restartCommand", &R::restart_command),
        json::optional_field("bareRepoUrl", &R::bare_repo_url),
        json::optional_field("hookInstallPath", &R::hook_install_path),
        json::optional_field("healthCheckUrl", &R::health_check_url),
        json::defaulted_field("nginxEnabled", &R::nginx_enabled),
        json::optional_field("nginxServerName", &R::nginx_server_name),
        json::optional_field("nginxRoute", &R::nginx_route),
    };
};
