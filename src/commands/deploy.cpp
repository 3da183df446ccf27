// Deploy handlers: decode the arguments, call the deploy service (which passes the feature gate
// first), answer its result as JSON.
#include "commands/deploy.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/deploy/git_remote_json.h"
#include "services/deploy/model_json.h"
#include "services/deploy/plan_json.h"
#include "services/deploy/recipes_json.h"
#include "services/deploy/runs_json.h"
#include "services/deploy/service.h"

namespace commands::deploy {

namespace {

using services::deploy::model::DeployProfileInput;
using services::deploy::profiles::DeployService;

// The argument "args" of deploy_plan_build: an object, or [profileId] / [profileId, dryRun].
struct PlanBuildArgs {
    // Required: the codec below reads it with json::field. The handler moves it into the service
    // call, so args.profile_id must not be read after that.
    std::string profile_id;
    // Stays false when the argument leaves dryRun out, so {"profileId": "p1"} asks for a real plan
    // rather than a dry run.
    bool dry_run = false;
};

// The argument "args" of deploy_run_start. "plan" is the plan the page showed for review.
struct RunStartArgs {
    std::string profile_id;
    // Compared with one exact word in run_start; a missing value or other text counts as a start
    // by the user.
    std::optional<std::string> triggered_by;
    // Kept as a raw JSON value instead of a decoded plan, because run_start only turns it back
    // into text for the service.
    std::optional<json::Value> plan;
};

// The argument "args" of deploy_run_list; no limit means 50.
struct RunListArgs {
    // Passed on as an optional, so the service itself sees the difference between no profile and a
    // named one.
    std::optional<std::string> profile_id;
    // Signed and not range-checked here: 0 or a negative number reaches the service as it came.
    std::optional<std::int64_t> limit;
};

// The argument "args" of deploy_commit.
struct CommitArgs {
    std::string profile_id;
    std::string message;
};

// The argument "args" of deploy_rollback_preview and deploy_rollback_start. "plan" is the preview's
// plan the user approved (start only).
struct RollbackArgs {
    std::string profile_id;
    // Handed unchanged to the service by both rollback handlers; when it is missing, the service
    // receives an empty optional.
    std::optional<std::string> before_run_id;
    // rollback_preview decodes this field too but does not pass it on.
    std::optional<json::Value> plan;
};

// The argument "args" of deploy_audit_export: one run when runId is given, else the profile's
// history (25 runs when no limit is given).
struct AuditExportArgs {
    std::string profile_id;
    std::optional<std::string> run_id;
    // Stays optional all the way into the service call, unlike the run list's limit, which
    // run_list fills in before calling.
    std::optional<std::int64_t> limit;
};

// Applied by run_list only; the audit export does not use it.
constexpr std::int64_t default_run_list_limit = 50;

// The plan the user reviewed, as JSON text (none when the page sent none).
std::optional<std::string> reviewed_plan_text(const std::optional<json::Value>& plan) {
    // A missing plan and an explicit JSON null both give no text, so {"plan": null} acts like
    // leaving plan out. The presence test has to come first because is_null() dereferences the
    // optional.
    if (!plan || plan->is_null())
        return std::nullopt;
    // The text is written from the decoded value, so compare it with another plan by content and
    // not by the spacing the page used.
    return json::write(*plan);
}

} // namespace
} // namespace commands::deploy

// The handlers' namespace is closed before the codecs and reopened after them, because a
// specialization of json::Codec cannot be declared inside commands::deploy. It must also come
// before plan_build, whose context.arg<PlanBuildArgs> needs it.
template <>
struct json::Codec<commands::deploy::PlanBuildArgs> : json::RecordCodec<commands::deploy::PlanBuildArgs> {
    using R = commands::deploy::PlanBuildArgs;
    static constexpr std::string_view record_name = "DeployPlanBuildArgs";
    // Maps the page's camelCase keys to the struct's members. The order matches the array form
    // [profileId, dryRun], so a new field belongs at the end.
    static constexpr auto fields = std::tuple{
        json::field("profileId", &R::profile_id),
        json::defaulted_field("dryRun", &R::dry_run),
    };
};

template <>
struct json::Codec<commands::deploy::RunStartArgs> : json::RecordCodec<commands::deploy::RunStartArgs> {
    using R = commands::deploy::RunStartArgs;
    static constexpr std::string_view record_name = "DeployRunStartArgs";
    // Only profileId is required. A renamed key here changes what the page has to send, while a
    // renamed member does not.
    static constexpr auto fields = std::tuple{
        json::field("profileId", &R::profile_id),
        json::optional_field("triggeredBy", &R::triggered_by),
        json::optional_field("plan", &R::plan),
    };
};

template <>
struct json::Codec<commands::deploy::RunListArgs> : json::RecordCodec<commands::deploy::RunListArgs> {
    using R = commands::deploy::RunListArgs;
    static constexpr std::string_view record_name = "DeployRunListArgs";
    // Both keys are optional, so an empty object is a valid request: no profile filter and the
    // default limit.
    static constexpr auto fields = std::tuple{
        json::optional_field("profileId", &R::profile_id),
        json::optional_field("limit", &R::limit),
    };
};

template <>
struct json::Codec<commands::deploy::CommitArgs> : json::RecordCodec<commands::deploy::CommitArgs> {
    using R = commands::deploy::CommitArgs;
    static constexpr std::string_view record_name = "DeployCommitArgs";
    // Both keys are required, but an empty message is not refused at this level; it goes on to the
    // service as it is.
    static constexpr auto fields = std::tuple{
        json::field("profileId", &R::profile_id),
        json::field("message", &R::message),
    };
};

template <>
struct json::Codec<commands::deploy::RollbackArgs> : json::RecordCodec<commands::deploy::RollbackArgs> {
    using R = commands::deploy::RollbackArgs;
    static constexpr std::string_view record_name = "DeployRollbackArgs";
    // One codec serves the preview and the start, which is why plan is optional even though only
    // the start uses it.
    static constexpr auto fields = std::tuple{
        json::field("profileId", &R::profile_id),
        json::optional_field("beforeRunId", &R::before_run_id),
        json::optional_field("plan", &R::plan),
    };
};

// Unlike the argument records around it, this one describes a result: rollback_preview needs it to
// answer with JSON. It is specialized on the service's own type and must stay ahead of that
// handler.
template <>
struct json::Codec<services::deploy::rollback::RollbackPreview>
    : json::RecordCodec<services::deploy::rollback::RollbackPreview> {
    using R = services::deploy::rollback::RollbackPreview;
    static constexpr std::string_view record_name = "DeployRollbackPreview";
    // Both parts are optional, so a preview can be answered without a plan, without a previous
    // live revision, or without either.
    static constexpr auto fields = std::tuple{
        json::optional_field("plan", &R::plan),
        json::optional_field("previousLiveRevision", &R::previous_live_revision),
    };
};

template <>
struct json::Codec<commands::deploy::AuditExportArgs> : json::RecordCodec<commands::deploy::AuditExportArgs> {
    using R = commands::deploy::AuditExportArgs;
    static constexpr std::string_view record_name = "DeployAuditExportArgs";
    // runId and limit may both be given; nothing here makes them exclude each other, and
    // audit_export passes both on.
    static constexpr auto fields = std::tuple{
        json::field("profileId", &R::profile_id),
        json::optional_field("runId", &R::run_id),
        json::optional_field("limit", &R::limit),
    };
};

namespace commands::deploy {

// The pattern of the handlers below: fetch the service, decode the arguments, await one service
// call and give its whole result to answer(), with no error test in between. Context is taken by
// value so that the coroutine frame owns it while the call is suspended.
runtime::Task<Reply> list_profiles(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto profiles = co_await service->list_profiles();
    co_return answer(profiles);
}

runtime::Task<Reply> get_profile(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto profile = co_await service->get_profile(std::move(id));
    co_return answer(profile);
}

runtime::Task<Reply> create_profile(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto input = CO_TRY_ARG(context.arg<DeployProfileInput>("input"));
    auto profile = co_await service->create_profile(std::move(input));
    co_return answer(profile);
}

// Takes two separate arguments, the id and the full input, and both are decoded before the service
// is called, so bad input never reaches it.
runtime::Task<Reply> update_profile(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto input = CO_TRY_ARG(context.arg<DeployProfileInput>("input"));
    auto profile = co_await service->update_profile(std::move(id), std::move(input));
    co_return answer(profile);
}

runtime::Task<Reply> delete_profile(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto deleted = co_await service->delete_profile(std::move(id));
    co_return answer(deleted);
}

runtime::Task<Reply> plan_build(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto args = CO_TRY_ARG(context.arg<PlanBuildArgs>("args"));
    // Only the id is moved; dry_run is a plain bool and is copied.
    auto plan = co_await service->plan_build(std::move(args.profile_id), args.dry_run);
    co_return answer(plan);
}

runtime::Task<Reply> run_start(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto args = CO_TRY_ARG(context.arg<RunStartArgs>("args"));
    // An empty optional compares unequal to the text, so no presence test is needed. The match is
    // exact: "ai_proposal" gives AiProposal, while "AI_proposal", "user" or nothing gives User.
    const auto trigger = args.triggered_by == "ai_proposal" ? services::deploy::model::DeployTrigger::AiProposal
                                                            : services::deploy::model::DeployTrigger::User;
    // The app's events go along with the request, which the read-only run handlers do not need.
    // Moving profile_id and reading plan in one call is fine in either order, since they are
    // different members of args.
    auto run = co_await service->run_start(context.app.events, std::move(args.profile_id), trigger,
                                           reviewed_plan_text(args.plan));
    co_return answer(run);
}

runtime::Task<Reply> run_cancel(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    // The run id is a top-level argument here and in run_get, not a field of an "args" object as
    // in run_start.
    auto run_id = CO_TRY_ARG(context.arg<std::string>("runId"));
    auto cancelled = co_await service->run_cancel(std::move(run_id));
    co_return answer(cancelled);
}

runtime::Task<Reply> run_get(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto run_id = CO_TRY_ARG(context.arg<std::string>("runId"));
    auto run = co_await service->run_get(std::move(run_id));
    co_return answer(run);
}

runtime::Task<Reply> run_list(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto args = CO_TRY_ARG(context.arg<RunListArgs>("args"));
    // value_or replaces only a missing limit: none becomes 50, 10 stays 10 and 0 stays 0.
    auto runs = co_await service->run_list(std::move(args.profile_id), args.limit.value_or(default_run_list_limit));
    co_return answer(runs);
}

runtime::Task<Reply> status(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto status = co_await service->status(std::move(id));
    co_return answer(status);
}

runtime::Task<Reply> diff(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    // The outer step reports an argument that does not decode; the optional it yields tells
    // whether paths was given at all.
    auto paths = CO_TRY_ARG(context.optional_arg<std::vector<std::string>>("paths"));
    // A missing list becomes an empty one, so the service cannot tell an omitted paths from [].
    // Moving the optional first lets value_or move the vector out instead of copying it.
    auto diff = co_await service->diff(std::move(id), std::move(paths).value_or(std::vector<std::string>{}));
    co_return answer(diff);
}

runtime::Task<Reply> commit(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto args = CO_TRY_ARG(context.arg<CommitArgs>("args"));
    // The service answers a commit with its own result, which goes back to the page without a
    // second status call.
    auto status = co_await service->commit(std::move(args.profile_id), std::move(args.message));
    co_return answer(status);
}

runtime::Task<Reply> rollback_preview(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto args = CO_TRY_ARG(context.arg<RollbackArgs>("args"));
    // args.plan is left behind on purpose of the call's shape: the service builds the preview from
    // the profile and the run id alone.
    auto preview = co_await service->rollback_preview(std::move(args.profile_id), std::move(args.before_run_id));
    co_return answer(preview);
}

runtime::Task<Reply> rollback_start(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto args = CO_TRY_ARG(context.arg<RollbackArgs>("args"));
    // Takes the same profile and run id as the preview plus the plan as text. With no plan or a
    // null one the service receives an empty optional, so deciding what that means is left to it.
    auto run = co_await service->rollback_start(context.app.events, std::move(args.profile_id),
                                                std::move(args.before_run_id), reviewed_plan_text(args.plan));
    co_return answer(run);
}

runtime::Task<Reply> context_preview(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto profile_id = CO_TRY_ARG(context.arg<std::string>("profileId"));
    // The answer is the service's summary for one profile, passed on without changes.
    auto text = co_await service->context_summary(std::move(profile_id));
    co_return answer(text);
}

runtime::Task<Reply> recipes_list(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto recipes = co_await service->recipes();
    co_return answer(recipes);
}

runtime::Task<Reply> audit_export(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto args = CO_TRY_ARG(context.arg<AuditExportArgs>("args"));
    // run_id and limit go through as optionals, so the choice between one run and the history, and
    // the default length, are made in the service.
    auto text = co_await service->audit_export(std::move(args.profile_id), std::move(args.run_id), args.limit);
    co_return answer(text);
}

} // namespace commands::deploy
