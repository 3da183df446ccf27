// File manager handlers: decode the request, find the secret store, call the file service.
#include "commands/files.h"

#include <memory>
#include <utility>

#include "commands/secret_store.h"
#include "services/files/model_json.h"
#include "services/files/transfer.h"
#include "storage/app_state.h"

namespace commands::files {

// Each handler decodes one request record, looks up the secret store for this context and hands
// both, with the database pool, to a file service function. The store is fetched last, after the
// request has decoded, and is moved into the call along with the request, so neither may be used
// afterwards. The service's result goes to answer() unexamined.
runtime::Task<Reply> list(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto endpoint = CO_TRY_ARG(context.arg<services::files::FileEndpoint>("endpoint"));
    auto store = CO_TRY_ARG(secret_store(context));
    auto listing = co_await services::files::list_endpoint(state->pool, std::move(store), std::move(endpoint));
    co_return answer(listing);
}

// Source and target details travel inside the one request record, so this handler makes no choice
// between kinds of endpoint.
runtime::Task<Reply> transfer(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto request = CO_TRY_ARG(context.arg<services::files::TransferRequest>("request"));
    auto store = CO_TRY_ARG(secret_store(context));
    auto counts = co_await services::files::transfer(state->pool, std::move(store), std::move(request));
    co_return answer(counts);
}

runtime::Task<Reply> make_directory(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto request = CO_TRY_ARG(context.arg<services::files::MkdirRequest>("request"));
    auto store = CO_TRY_ARG(secret_store(context));
    auto made = co_await services::files::make_directory(state->pool, std::move(store), std::move(request));
    co_return answer(made);
}

runtime::Task<Reply> delete_items(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto request = CO_TRY_ARG(context.arg<services::files::DeleteRequest>("request"));
    // Fetched anew for this call, as in the other handlers, instead of being kept between
    // commands.
    auto store = CO_TRY_ARG(secret_store(context));
    auto deleted = co_await services::files::delete_items(state->pool, std::move(store), std::move(request));
    co_return answer(deleted);
}

} // namespace commands::files
