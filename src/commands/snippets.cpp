// Snippet handlers: decode the arguments, call the repository, answer its result as JSON.
#include "commands/snippets.h"

#include <string>
#include <vector>

#include "storage/app_state.h"
#include "storage/repositories/snippets.h"

namespace commands::snippets {

namespace {

namespace store = storage::repositories::snippets;

} // namespace

// Exposes the snippet repository to the page, one repository call for each command. Each handler
// takes AppState for its pool, decodes its arguments, awaits the repository and passes the outcome
// to answer, so success and failure leave by the same path. No handler caches anything, so a list
// requested after a change is read through the repository again.
runtime::Task<Reply> list_snippets(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto snippets = co_await store::list_snippets(state->pool);
    co_return answer(snippets);
}

runtime::Task<Reply> get_snippet(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    // The id is given up to the repository; it must not be read after this move.
    auto snippet = co_await store::get_snippet(state->pool, std::move(id));
    co_return answer(snippet);
}

runtime::Task<Reply> create_snippet(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto input = CO_TRY_ARG(context.arg<storage::models::SnippetInput>("input"));
    // The input type has no separate id argument beside it, unlike in update_snippet: the
    // snippet's id comes back in the repository's result.
    auto snippet = co_await store::create_snippet(state->pool, std::move(input));
    co_return answer(snippet);
}

runtime::Task<Reply> update_snippet(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto input = CO_TRY_ARG(context.arg<storage::models::SnippetInput>("input"));
    // Creating and updating decode the same SnippetInput type, so a change to its fields affects
    // both commands.
    auto snippet = co_await store::update_snippet(state->pool, std::move(id), std::move(input));
    co_return answer(snippet);
}

runtime::Task<Reply> delete_snippet(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    // The result is kept in a named value and passed to answer, so a failed delete is reported to
    // the page.
    auto deleted = co_await store::delete_snippet(state->pool, std::move(id));
    co_return answer(deleted);
}

runtime::Task<Reply> reorder_snippets(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    // The position in the array is the information here: ["b", "a"] asks for b before a. The
    // vector keeps that order, so it must not be sorted or passed through a set on the way.
    auto ordered_ids = CO_TRY_ARG(context.arg<std::vector<std::string>>("orderedIds"));
    auto reordered = co_await store::reorder_snippets(state->pool, std::move(ordered_ids));
    co_return answer(reordered);
}

} // namespace commands::snippets
