/*
 * Turns a run, its steps and their output into events for the page, keeping no state of its own:
 * each call builds one event from its arguments and hands it to the emitter.
 */
#include "services/deploy/run_events.h"

#include <string>

#include "services/deploy/runs_json.h"

namespace services::deploy::runner {

// Only run_id carries information; kind, risk and the Success status merely fill the record and
// report no work done.
model::DeployStepRecord placeholder_step(std::string_view run_id) {
    return {
        .id = {},
        .run_id = std::string(run_id),
        .step_index = -1,
        .kind = model::DeployStepKind::Sync,
        .target = model::DeployStepTarget::Local,
        .summary = {},
        .command = {},
        .risk = model::DeployStepRisk::Read,
        .status = model::DeployStepStatus::Success,
        .started_at = std::nullopt,
        .finished_at = std::nullopt,
        .duration_ms = std::nullopt,
        .exit_code = std::nullopt,
        .stdout_text = {},
        .stderr_text = {},
        .truncated = false,
        .error_message = std::nullopt,
    };
}

// The outcome is read from the run passed in, not from storage, so the caller sets it before
// sending.
void emit_update(const events::Emitter& app, const model::DeployRun& run,
                 const std::optional<model::DeployStepRecord>& step) {
    // The step travels as JSON text inside the event.
    const std::string step_json = json::write(json::encode(step ? *step : placeholder_step(run.id)));
    app.emit<events::DeployRunUpdate>({
        .run_id = run.id,
        .profile_id = run.profile_id,
        .outcome = model::as_str(run.outcome),
        .step_json = step_json,
    });
}

void emit_output(const events::Emitter& app, std::string_view run_id, std::string_view step_id,
                 std::string_view stream, std::string_view text) {
    if (text.empty())
        return;
    app.emit<events::DeployRunOutput>({.run_id = run_id, .step_id = step_id, .stream = stream, .text = text});
}

} // namespace services::deploy::runner
