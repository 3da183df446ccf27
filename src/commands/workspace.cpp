// Saved workspace handlers: decode the arguments, call the workspace store, answer its result.
#include "commands/workspace.h"

#include <optional>
#include <string>
#include <utility>

#include "services/workspace/store.h"
#include "storage/app_state.h"

namespace commands::workspace {

namespace {

namespace store = services::workspace::store;
namespace model = services::workspace::model;

// The object test comes first, so arguments that are not an object count as lacking the key and
// never reach find.
bool has_key(const Context& context, std::string_view key) {
    return context.args.is_object() && context.args.find(key) != context.args.end();
}

// Tells a left-out description (keep) from null (clear).
std::expected<store::DescriptionChange, Reply> description_arg(const Context& context) {
    // Presence is settled before decoding, because an empty optional from the decode already
    // stands for null and could not also mean a missing key. The default DescriptionChange is the
    // keep case.
    if (!has_key(context, "description"))
        return store::DescriptionChange{};
    auto value = context.arg<std::optional<std::string>>("description");
    // A failed decode hands its own Reply to the caller as the error, so a bad description is not
    // mistaken for keep or clear.
    if (!value)
        return std::unexpected(std::move(value).error());
    // Only the outer result is unwrapped here; the inner optional goes on as it is, so null
    // arrives as an empty optional and "x" as one holding x.
    return store::DescriptionChange{std::move(*value)};
}

} // namespace

runtime::Task<Reply> list_workspaces(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto workspaces = co_await store::list_workspaces(state->pool);
    co_return answer(workspaces);
}

runtime::Task<Reply> get_workspace(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto workspace = co_await store::get_workspace(state->pool, std::move(id));
    co_return answer(workspace);
}

runtime::Task<Reply> create_workspace(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto input = CO_TRY_ARG(context.arg<model::WorkspaceInput>("input"));
    auto workspace = co_await store::create_workspace(state->pool, std::move(input));
    co_return answer(workspace);
}

runtime::Task<Reply> update_workspace(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto name = CO_TRY_ARG(context.optional_arg<std::string>("name"));
    auto description = CO_TRY_ARG(description_arg(context));
    auto snapshot = CO_TRY_ARG(context.optional_arg<model::WorkspaceSnapshot>("snapshot"));
    // The store is called once, with every argument already decoded, so a snapshot that fails to
    // decode stops the request before the new name or description is handed over.
    auto workspace = co_await store::update_workspace(state->pool, std::move(id), std::move(name),
                                                      std::move(description), std::move(snapshot));
    co_return answer(workspace);
}

runtime::Task<Reply> delete_workspace(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto deleted = co_await store::delete_workspace(state->pool, std::move(id));
    co_return answer(deleted);
}

} // namespace commands::workspace
