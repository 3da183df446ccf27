// Marketplace handlers: decode the arguments, call the marketplace service, answer its result.
#include "commands/marketplace.h"

#include <utility>

#include "commands/app_paths.h"
#include "runtime/runtime.h"
#include "services/marketplace/catalog.h"
#include "services/marketplace/installs.h"
#include "services/toolkit/store.h"
#include "storage/app_state.h"

namespace commands::marketplace {

namespace {
namespace service = services::marketplace;
} // namespace

// Serves the bundled catalogue and the record of what has been installed from it. The catalogue is
// read from the resource root on a blocking worker, while installing and listing installs are
// awaited service calls on the database pool. An install needs both the pool and the resource
// root, and picks its entry by catalogue id.
runtime::Task<Reply> catalog_list(Context context) {
    auto paths = CO_TRY_ARG(context.state<AppPaths>("app"));
    // The lambda borrows paths by reference. This holds because the coroutine frame keeps paths
    // alive while the handler is suspended on the job.
    auto job = [&paths] { return service::load_bundled_catalog(paths->resource_root); };
    auto catalog = co_await runtime::spawn_blocking(std::move(job));
    if (!catalog)
        co_return Reply::reject(catalog.error());
    // Only the toolkits member is answered, so the handler unpacks the catalogue itself instead of
    // passing the whole result to answer.
    co_return Reply::resolve(json::encode(catalog->toolkits));
}

runtime::Task<Reply> install(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto paths = CO_TRY_ARG(context.state<AppPaths>("app"));
    auto catalog_id = CO_TRY_ARG(context.arg<std::string>("catalogId"));
    // The same resource root that catalog_list reads is passed here, so an id taken from that list
    // is looked up against the same bundle.
    auto toolkit = co_await service::install_catalog_entry(state->pool, paths->resource_root, std::move(catalog_id));
    co_return answer(toolkit);
}

runtime::Task<Reply> installs_list(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto records = co_await service::list_installs(state->pool);
    co_return answer(records);
}

} // namespace commands::marketplace
