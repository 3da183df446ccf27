// JSON forms of the run records (kept apart from runs.h so nlohmann stays out of it). Only
// written: every key always present, an absent value as null.
#pragma once

#include <string>

#include "services/deploy/plan_json.h"
#include "services/deploy/runs.h"
#include "json/json.h"

template <> struct json::Codec<services::deploy::model::DeployStepRecord> {
    using R = services::deploy::model::DeployStepRecord;
    // The keys are assigned in the order runs.h lists for the record; a new field has to be added
    // in both places. Enumerations go out as the same as_str texts that runs.cpp stores.
    static json::Record encode(const R& step) {
        using services::deploy::model::as_str;
        json::Record out = json::Record::object();
        out["id"] = step.id;
        out["runId"] = step.run_id;
        out["stepIndex"] = step.step_index;
        out["kind"] = std::string(as_str(step.kind));
        out["target"] = std::string(as_str(step.target));
        out["summary"] = step.summary;
        out["command"] = step.command;
        out["risk"] = std::string(as_str(step.risk));
        out["status"] = std::string(as_str(step.status));
        // The optional fields go through json::encode, which writes null for an absent value. A
        // step without an exit code thus gives null, distinct from 0.
        out["startedAt"] = json::encode(step.started_at);
        out["finishedAt"] = json::encode(step.finished_at);
        out["durationMs"] = json::encode(step.duration_ms);
        out["exitCode"] = json::encode(step.exit_code);
        out["stdout"] = step.stdout_text;
        out["stderr"] = step.stderr_text;
        out["truncated"] = step.truncated;
        out["errorMessage"] = json::encode(step.error_message);
        return out;
    }
};

// "planJson" is the plan value itself; its objects keep their keys in ascending order.
template <> struct json::Codec<services::deploy::model::DeployRun> {
    using R = services::deploy::model::DeployRun;
    static json::Record encode(const R& run) {
        using services::deploy::model::as_str;
        json::Record out = json::Record::object();
        out["id"] = run.id;
        out["profileId"] = run.profile_id;
        out["startedAt"] = run.started_at;
        out["finishedAt"] = json::encode(run.finished_at);
        out["outcome"] = std::string(as_str(run.outcome));
        out["localRevisionAtStart"] = json::encode(run.local_revision_at_start);
        out["localDirtyAtStart"] = run.local_dirty_at_start;
        out["liveRevisionAfter"] = json::encode(run.live_revision_after);
        // plan_json is held as text, so it is parsed back here; assigned directly, it would reach
        // the reader as a quoted string instead of an array or object. Records from row_to_run
        // already hold parsable text, so the empty array serves records filled in some other way,
        // and matches the field's default of "[]".
        auto plan = json::parse(run.plan_json);
        out["planJson"] = plan ? json::Record(*plan) : json::Record::array();
        out["triggeredBy"] = std::string(as_str(run.triggered_by));
        out["kind"] = std::string(as_str(run.kind));
        out["rollbackOfRunId"] = json::encode(run.rollback_of_run_id);
        out["releaseId"] = json::encode(run.release_id);
        // Encodes the vector through the step codec above. That specialization must stay ahead of
        // this one, because C++ requires an explicit specialization to be declared before the
        // first use that would instantiate it.
        out["steps"] = json::encode(run.steps);
        return out;
    }
};
