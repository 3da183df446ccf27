// The events through which the page follows a deploy run: "deploy:run:update" for the run and one
// of its steps, "deploy:run:output" for a running step's output. Any thread.
#pragma once

#include <optional>
#include <string_view>

#include "events/events.h"
#include "services/deploy/runs.h"

namespace services::deploy::runner {

// The record an update about the run alone carries: stepIndex -1 and an empty id, which no real
// step has.
model::DeployStepRecord placeholder_step(std::string_view run_id);

// "deploy:run:update" with the run's id, profile id and outcome and the step (the placeholder
// when none is given).
void emit_update(const events::Emitter& app, const model::DeployRun& run,
                 const std::optional<model::DeployStepRecord>& step = std::nullopt);

// "deploy:run:output"; an empty text sends nothing.
void emit_output(const events::Emitter& app, std::string_view run_id, std::string_view step_id,
                 std::string_view stream, std::string_view text);

} // namespace services::deploy::runner
