// The MCP registry handlers: decode the arguments, call the MCP store or the bridge's record
// rewrites (which hold the bridge's record lock themselves), answer the result.
#include "commands/mcp.h"

#include <string>
#include <utility>

#include "services/mcp/bridge.h"
#include "services/mcp/model_json.h"
#include "services/mcp/store.h"

namespace commands::mcp {

namespace {

namespace store = services::mcp::store;
using services::mcp::bridge::McpBridge;
using services::mcp::model::McpServerInput;

} // namespace

// Manages MCP server records and their environment values, with McpBridge as the one object every
// handler takes from the managed state. Listing and creating go straight to the store on the
// bridge's pool. Changes to an existing record, and both environment commands, go through the
// bridge's own methods. Calling the store directly for those would bypass the bridge's locking.
runtime::Task<Reply> servers_list(Context context) {
    auto bridge = CO_TRY_ARG(context.state<McpBridge>("bridge"));
    auto servers = co_await store::list_servers(bridge->pool());
    co_return answer(servers);
}

runtime::Task<Reply> servers_create(Context context) {
    auto bridge = CO_TRY_ARG(context.state<McpBridge>("bridge"));
    auto input = CO_TRY_ARG(context.arg<McpServerInput>("input"));
    // The store gives the new record back, so the page learns its stored form from this reply
    // without listing again.
    auto created = co_await store::create_server(bridge->pool(), std::move(input));
    co_return answer(created);
}

runtime::Task<Reply> servers_update(Context context) {
    auto bridge = CO_TRY_ARG(context.state<McpBridge>("bridge"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto input = CO_TRY_ARG(context.arg<McpServerInput>("input"));
    // The id travels beside the input, not inside it, so the record to change is chosen by "id"
    // alone.
    auto updated = co_await bridge->update_server(std::move(id), std::move(input));
    co_return answer(updated);
}

runtime::Task<Reply> servers_delete(Context context) {
    auto bridge = CO_TRY_ARG(context.state<McpBridge>("bridge"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    // Called on the bridge and not on the store, because the record's secrets have to go along
    // with the record.
    auto deleted = co_await bridge->delete_server(std::move(id));
    co_return answer(deleted);
}

runtime::Task<Reply> env_set_key(Context context) {
    auto bridge = CO_TRY_ARG(context.state<McpBridge>("bridge"));
    auto server_id = CO_TRY_ARG(context.arg<std::string>("serverId"));
    auto key = CO_TRY_ARG(context.arg<std::string>("key"));
    auto value = CO_TRY_ARG(context.arg<std::string>("value"));
    // All three arguments are strings, so the compiler would not notice a wrong order; a swap of
    // key and value would use the secret as a variable name.
    auto server = co_await bridge->set_env_key(std::move(server_id), std::move(key), std::move(value));
    co_return answer(server);
}

runtime::Task<Reply> env_clear_key(Context context) {
    auto bridge = CO_TRY_ARG(context.state<McpBridge>("bridge"));
    auto server_id = CO_TRY_ARG(context.arg<std::string>("serverId"));
    auto key = CO_TRY_ARG(context.arg<std::string>("key"));
    // Only the server id and the variable name are needed; the old value is neither asked for nor
    // answered.
    auto cleared = co_await bridge->clear_env_key(std::move(server_id), std::move(key));
    co_return answer(cleared);
}

} // namespace commands::mcp
