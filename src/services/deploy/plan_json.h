// JSON forms of the step plan and its enumerations (kept apart from plan.h so nlohmann stays out
// of it). The plan is also the stored form of a run's plan: writer and reader must agree.
#pragma once

#include <string_view>

#include "json/json.h"
#include "services/deploy/model_json.h"
#include "services/deploy/plan.h"

template <>
struct json::Codec<services::deploy::model::DeployStepKind>
    : json::EnumCodec<services::deploy::model::DeployStepKind> {
    using E = services::deploy::model::DeployStepKind;
    static constexpr json::EnumName<E> names[] = {
        {E::Sync, "sync"},
        {E::LocalExec, "local_exec"},
        {E::RemoteExec, "remote_exec"},
        {E::Verify, "verify"},
    };
};

template <>
struct json::Codec<services::deploy::model::DeployStepTarget>
    : json::EnumCodec<services::deploy::model::DeployStepTarget> {
    using E = services::deploy::model::DeployStepTarget;
    static constexpr json::EnumName<E> names[] = {
        {E::Local, "local"},
        {E::Ssh, "ssh"},
    };
};

template <>
struct json::Codec<services::deploy::model::DeployStepRisk>
    : json::EnumCodec<services::deploy::model::DeployStepRisk> {
    using E = services::deploy::model::DeployStepRisk;
    static constexpr json::EnumName<E> names[] = {
        {E::Read, "read"},
        {E::Execute, "execute"},
        {E::Destructive, "destructive"},
    };
};

// All seven keys required; unknown keys are ignored.
template <>
struct json::Codec<services::deploy::model::DeployStep> : json::RecordCodec<services::deploy::model::DeployStep> {
    using R = services::deploy::model::DeployStep;
    static constexpr std::string_view record_name = "DeployStep";
    static constexpr auto fields = std::tuple{
        json::field("id", &R::id),
        json::field("kind", &R::kind),
        json::field("target", &R::target),
        json::field("summary", &R::summary),
        json::field("command", &R::command),
        json::field("preview", &R::preview),
        json::field("risk", &R::risk),
    };
};

// The two ids are optional (absent or null: none) and always written, as null when absent.
// A stored text is parsed by the strict reader first, so one that repeats a key does not read.
template <>
struct json::Codec<services::deploy::model::DeployPlan> : json::RecordCodec<services::deploy::model::DeployPlan> {
    using R = services::deploy::model::DeployPlan;
    static constexpr std::string_view record_name = "DeployPlan";
    static constexpr auto fields = std::tuple{
        json::field("profileId", &R::profile_id),
        json::field("steps", &R::steps),
        json::field("buildLocal", &R::build_local),
        json::field("hasSync", &R::has_sync),
        json::field("hasRemoteExec", &R::has_remote_exec),
        json::field("environment", &R::environment),
        json::optional_field("rollbackOfRunId", &R::rollback_of_run_id),
        json::optional_field("releaseId", &R::release_id),
    };
};
