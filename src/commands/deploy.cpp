// Deploy handlers: decode the arguments, pass the feature gate, call the deploy service, answer
// its result as JSON.
#include "commands/deploy.h"

#include <string>
#include <utility>

#include "services/deploy/model_json.h"
#include "services/deploy/plan_json.h"
#include "services/deploy/profiles.h"
#include "services/deploy/service.h"

namespace commands::deploy {

namespace {

using services::deploy::model::DeployProfileInput;
using services::deploy::profiles::DeployService;

// The argument "args" of deploy_plan_build: an object, or [profileId] / [profileId, dryRun].
struct PlanBuildArgs {
    std::string profile_id;
    bool dry_run = false;
};

} // namespace
} // namespace commands::deploy

template <>
struct json::Codec<commands::deploy::PlanBuildArgs> : json::RecordCodec<commands::deploy::PlanBuildArgs> {
    using R = commands::deploy::PlanBuildArgs;
    static constexpr std::string_view record_name = "DeployPlanBuildArgs";
    static constexpr auto fields = std::tuple{
        json::field("profileId", &R::profile_id),
        json::defaulted_field("dryRun", &R::dry_run),
    };
};

namespace commands::deploy {

runtime::Task<Reply> list_profiles(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto gate = co_await service->ensure_deploy_enabled();
    if (!gate)
        co_return Reply::reject(gate.error());
    auto profiles = co_await services::deploy::profiles::list_profiles(service->pool());
    co_return answer(profiles);
}

runtime::Task<Reply> get_profile(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto gate = co_await service->ensure_deploy_enabled();
    if (!gate)
        co_return Reply::reject(gate.error());
    auto profile = co_await services::deploy::profiles::get_profile(service->pool(), std::move(id));
    co_return answer(profile);
}

runtime::Task<Reply> create_profile(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto input = CO_TRY_ARG(context.arg<DeployProfileInput>("input"));
    auto gate = co_await service->ensure_deploy_enabled();
    if (!gate)
        co_return Reply::reject(gate.error());
    auto profile = co_await service->create_profile(std::move(input));
    co_return answer(profile);
}

runtime::Task<Reply> update_profile(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto input = CO_TRY_ARG(context.arg<DeployProfileInput>("input"));
    auto gate = co_await service->ensure_deploy_enabled();
    if (!gate)
        co_return Reply::reject(gate.error());
    auto profile = co_await service->update_profile(std::move(id), std::move(input));
    co_return answer(profile);
}

runtime::Task<Reply> delete_profile(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto gate = co_await service->ensure_deploy_enabled();
    if (!gate)
        co_return Reply::reject(gate.error());
    auto deleted = co_await service->delete_profile(std::move(id));
    co_return answer(deleted);
}

runtime::Task<Reply> plan_build(Context context) {
    auto service = CO_TRY_ARG(context.state<DeployService>("service"));
    auto args = CO_TRY_ARG(context.arg<PlanBuildArgs>("args"));
    auto gate = co_await service->ensure_deploy_enabled();
    if (!gate)
        co_return Reply::reject(gate.error());
    auto plan = co_await service->plan_build(std::move(args.profile_id), args.dry_run);
    co_return answer(plan);
}

} // namespace commands::deploy
