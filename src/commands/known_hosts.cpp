// Known server key handlers: list every trusted key, or forget one by id.
#include "commands/known_hosts.h"

#include <string>

#include "storage/app_state.h"
#include "storage/repositories/known_hosts.h"

namespace commands::known_hosts {

namespace {

namespace store = storage::repositories::known_hosts;

} // namespace

runtime::Task<Reply> list_known_hosts(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto known_hosts = co_await store::list_known_hosts(state->pool);
    co_return answer(known_hosts);
}

runtime::Task<Reply> remove_known_host(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto removed = co_await store::remove_known_host(state->pool, std::move(id));
    co_return answer(removed);
}

} // namespace commands::known_hosts
