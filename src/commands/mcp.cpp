// The MCP registry handlers. Every rewrite of a record (update, delete, adding a name) runs under
// the bridge's record lock, from its first read to its last write, so concurrent rewrites never
// lose each other's names. Secret-store calls block, so they run on the blocking pool.
#include "commands/mcp.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/secret_store.h"
#include "runtime/runtime.h"
#include "services/keyring/keyring_service.h"
#include "services/mcp/bridge.h"
#include "services/mcp/model_json.h"
#include "services/mcp/secrets.h"
#include "services/mcp/store.h"
#include "storage/models/common.h"

namespace commands::mcp {

namespace {

namespace store = services::mcp::store;
namespace secrets = services::mcp::secrets;
using services::keyring::KeyringService;
using services::mcp::bridge::McpBridge;
using services::mcp::model::McpServerInput;

// Deletes the values of the names (trimmed, blanks skipped); the first failure stops.
runtime::Task<Result<void>> delete_secrets(std::shared_ptr<KeyringService> secret_store, std::string server_id,
                                           std::vector<std::string> names) {
    if (!secret_store || names.empty())
        co_return Result<void>{};
    auto job = [secret_store = std::move(secret_store), server_id = std::move(server_id),
                names = std::move(names)]() -> Result<void> {
        for (const std::string& name : names) {
            if (storage::models::trim(name).empty())
                continue;
            TRY(secrets::delete_env_secret(*secret_store, server_id, name));
        }
        return {};
    };
    co_return co_await runtime::spawn_blocking(std::move(job));
}

// The record's names (trimmed) that the new list no longer holds.
std::vector<std::string> dropped_names(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::vector<std::string> kept;
    for (const std::string& name : after)
        kept.emplace_back(storage::models::trim(name));
    std::vector<std::string> dropped;
    for (const std::string& name : before) {
        std::string trimmed(storage::models::trim(name));
        if (trimmed.empty() || std::ranges::find(kept, trimmed) != kept.end() ||
            std::ranges::find(dropped, trimmed) != dropped.end())
            continue;
        dropped.push_back(std::move(trimmed));
    }
    return dropped;
}

runtime::Task<Result<services::mcp::model::McpServer>> update_locked(std::shared_ptr<McpBridge> bridge, std::string id,
                                                                   McpServerInput input) {
    CO_TRY(store::validate_input(input));
    auto guard = co_await bridge->record_lock().lock();
    auto found = co_await store::get_server(bridge->pool(), id);
    const auto current = CO_TRY(std::move(found));
    auto deleted = co_await delete_secrets(bridge->secret_store(), id, dropped_names(current.env_keys, input.env_keys));
    CO_TRY(std::move(deleted));
    co_return co_await store::update_server(bridge->pool(), std::move(id), std::move(input));
}

runtime::Task<Result<void>> delete_locked(std::shared_ptr<McpBridge> bridge, std::string id) {
    auto guard = co_await bridge->record_lock().lock();
    auto found = co_await store::get_server(bridge->pool(), id);
    const auto current = CO_TRY(std::move(found));
    auto deleted = co_await delete_secrets(bridge->secret_store(), id, current.env_keys);
    CO_TRY(std::move(deleted));
    co_return co_await store::delete_server(bridge->pool(), std::move(id));
}

runtime::Task<Result<services::mcp::model::McpServer>> set_key_locked(std::shared_ptr<McpBridge> bridge,
                                                                    std::shared_ptr<KeyringService> secret_store,
                                                                    std::string server_id, std::string key,
                                                                    std::string value) {
    if (storage::models::trim(key).empty())
        co_return std::unexpected(AppError::validation("Environment variable name is required."));
    if (storage::models::trim(value).empty())
        co_return std::unexpected(AppError::validation("Environment variable value is required."));
    auto guard = co_await bridge->record_lock().lock();
    auto found = co_await store::get_server(bridge->pool(), server_id);
    CO_TRY(std::move(found));
    auto job = [secret_store = std::move(secret_store), server_id, key, value = std::move(value)] {
        return secrets::store_env_secret(*secret_store, server_id, key, value);
    };
    auto stored = co_await runtime::spawn_blocking(std::move(job));
    CO_TRY(std::move(stored));
    co_return co_await store::append_env_key(bridge->pool(), std::move(server_id), std::move(key));
}

} // namespace

runtime::Task<Reply> servers_list(Context context) {
    auto bridge = CO_TRY_ARG(context.state<McpBridge>("bridge"));
    auto servers = co_await store::list_servers(bridge->pool());
    co_return answer(servers);
}

runtime::Task<Reply> servers_create(Context context) {
    auto bridge = CO_TRY_ARG(context.state<McpBridge>("bridge"));
    auto input = CO_TRY_ARG(context.arg<McpServerInput>("input"));
    auto created = co_await store::create_server(bridge->pool(), std::move(input));
    co_return answer(created);
}

runtime::Task<Reply> servers_update(Context context) {
    auto bridge = CO_TRY_ARG(context.state<McpBridge>("bridge"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto input = CO_TRY_ARG(context.arg<McpServerInput>("input"));
    auto updated = co_await update_locked(std::move(bridge), std::move(id), std::move(input));
    co_return answer(updated);
}

runtime::Task<Reply> servers_delete(Context context) {
    auto bridge = CO_TRY_ARG(context.state<McpBridge>("bridge"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto deleted = co_await delete_locked(std::move(bridge), std::move(id));
    co_return answer(deleted);
}

runtime::Task<Reply> env_set_key(Context context) {
    auto bridge = CO_TRY_ARG(context.state<McpBridge>("bridge"));
    auto server_id = CO_TRY_ARG(context.arg<std::string>("serverId"));
    auto key = CO_TRY_ARG(context.arg<std::string>("key"));
    auto value = CO_TRY_ARG(context.arg<std::string>("value"));
    auto secret_store = CO_TRY_ARG(commands::secret_store(context));
    auto server = co_await set_key_locked(std::move(bridge), std::move(secret_store), std::move(server_id),
                                          std::move(key), std::move(value));
    co_return answer(server);
}

runtime::Task<Reply> env_clear_key(Context context) {
    auto server_id = CO_TRY_ARG(context.arg<std::string>("serverId"));
    auto key = CO_TRY_ARG(context.arg<std::string>("key"));
    auto secret_store = CO_TRY_ARG(commands::secret_store(context));
    auto job = [secret_store = std::move(secret_store), server_id = std::move(server_id), key = std::move(key)] {
        return secrets::delete_env_secret(*secret_store, server_id, key);
    };
    auto cleared = co_await runtime::spawn_blocking(std::move(job));
    co_return answer(cleared);
}

} // namespace commands::mcp
