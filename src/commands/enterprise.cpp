// Organization handlers: decode the arguments, call the enterprise service, answer its result.
#include "commands/enterprise.h"

#include <string>
#include <utility>

#include "services/enterprise/org_settings.h"
#include "services/enterprise/shared_snippets.h"
#include "storage/app_state.h"

namespace commands::enterprise {

namespace service = services::enterprise;

// Each handler takes the shared AppState, decodes what the command needs, awaits one service
// function on the state's database pool and passes the whole result to answer(). No handler keeps
// data between calls or inspects the result itself, so rules about the values belong in the
// service. Arguments are decoded before the service call and then moved into it.
runtime::Task<Reply> get_org(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto settings = co_await service::get_org_settings(state->pool);
    co_return answer(settings);
}

// The input is decoded as one record and moved into the service; what is answered is the settings
// the service returns, not the input.
runtime::Task<Reply> update_org(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto input = CO_TRY_ARG(context.arg<service::EnterpriseOrgInput>("input"));
    auto settings = co_await service::update_org_settings(state->pool, std::move(input));
    co_return answer(settings);
}

runtime::Task<Reply> list_shared_snippets(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto snippets = co_await service::list_shared_snippets(state->pool);
    co_return answer(snippets);
}

runtime::Task<Reply> create_shared_snippet(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto input = CO_TRY_ARG(context.arg<service::EnterpriseSharedSnippetInput>("input"));
    auto snippet = co_await service::create_shared_snippet(state->pool, std::move(input));
    co_return answer(snippet);
}

// Uses the same input type as creation, so a field added to it affects both commands; the id
// travels as a separate argument.
runtime::Task<Reply> update_shared_snippet(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto input = CO_TRY_ARG(context.arg<service::EnterpriseSharedSnippetInput>("input"));
    auto snippet = co_await service::update_shared_snippet(state->pool, std::move(id), std::move(input));
    co_return answer(snippet);
}

runtime::Task<Reply> delete_shared_snippet(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    // The id is not checked here, so an unknown or empty one is for the service to judge.
    auto deleted = co_await service::delete_shared_snippet(state->pool, std::move(id));
    co_return answer(deleted);
}

} // namespace commands::enterprise
