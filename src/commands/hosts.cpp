// Host and group handlers: decode the arguments, call the repository, answer its result as JSON.
#include "commands/hosts.h"

#include <string>
#include <vector>

#include "storage/app_state.h"
#include "storage/repositories/groups.h"
#include "storage/repositories/hosts.h"

namespace commands::hosts {

namespace {

namespace host_store = storage::repositories::hosts;
namespace group_store = storage::repositories::groups;

} // namespace

// Connects the page's host and group commands to the two repositories, which work on the pool of
// the shared AppState. A handler decodes its arguments, moves them into one repository call and
// passes the result to answer(). Listing hosts is the exception: its repository call already
// yields JSON text, so the handler tests for an error itself and sends the text on without
// encoding it again. Nothing is cached here, so each call asks the repository.
runtime::Task<Reply> list_hosts(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto text = co_await host_store::list_hosts_json(state->pool);
    // The error has to be answered before the text is dereferenced below.
    if (!text)
        co_return Reply::reject(text.error());
    // resolve_written takes text that is already JSON. Sending it through answer() like the other
    // results would treat it as a value to encode, and the page would get a quoted string instead
    // of a list.
    co_return Reply::resolve_written(std::move(*text));
}

runtime::Task<Reply> get_host(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto host = co_await host_store::get_host(state->pool, std::move(id));
    co_return answer(host);
}

runtime::Task<Reply> create_host(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto input = CO_TRY_ARG(context.arg<storage::models::HostInput>("input"));
    auto host = co_await host_store::create_host(state->pool, std::move(input));
    co_return answer(host);
}

// The id and the new content are separate arguments; HostInput is the same type create_host
// decodes, so a change to it reaches both.
runtime::Task<Reply> update_host(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto input = CO_TRY_ARG(context.arg<storage::models::HostInput>("input"));
    auto host = co_await host_store::update_host(state->pool, std::move(id), std::move(input));
    co_return answer(host);
}

runtime::Task<Reply> delete_host(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto deleted = co_await host_store::delete_host(state->pool, std::move(id));
    co_return answer(deleted);
}

runtime::Task<Reply> reorder_hosts(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    // The order of the ids in the array is the request itself, so it must not be sorted or
    // deduplicated on the way. Duplicates and unknown ids are passed on as they are.
    auto ordered_ids = CO_TRY_ARG(context.arg<std::vector<std::string>>("orderedIds"));
    auto reordered = co_await host_store::reorder_hosts(state->pool, std::move(ordered_ids));
    co_return answer(reordered);
}

runtime::Task<Reply> touch_host(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    // Answers with the repository's result for the host, so the page can take it from the reply.
    auto host = co_await host_store::touch_last_used(state->pool, std::move(id));
    co_return answer(host);
}

runtime::Task<Reply> list_groups(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto groups = co_await group_store::list_groups(state->pool);
    co_return answer(groups);
}

runtime::Task<Reply> create_group(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto input = CO_TRY_ARG(context.arg<storage::models::GroupInput>("input"));
    auto group = co_await group_store::create_group(state->pool, std::move(input));
    co_return answer(group);
}

// Mirrors update_host with GroupInput, through the group repository.
runtime::Task<Reply> update_group(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto input = CO_TRY_ARG(context.arg<storage::models::GroupInput>("input"));
    auto group = co_await group_store::update_group(state->pool, std::move(id), std::move(input));
    co_return answer(group);
}

runtime::Task<Reply> delete_group(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    // What happens to hosts in the group is not decided here; the handler passes only the group's
    // id.
    auto deleted = co_await group_store::delete_group(state->pool, std::move(id));
    co_return answer(deleted);
}

runtime::Task<Reply> reorder_groups(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto ordered_ids = CO_TRY_ARG(context.arg<std::vector<std::string>>("orderedIds"));
    // Takes the same "orderedIds" argument as reorder_hosts, but the ids are group ids and go to
    // the other repository.
    auto reordered = co_await group_store::reorder_groups(state->pool, std::move(ordered_ids));
    co_return answer(reordered);
}

} // namespace commands::hosts
