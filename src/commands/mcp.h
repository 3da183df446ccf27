// The MCP server registry commands: mcp_servers_list, _create, _update and _delete keep the
// records; mcp_env_set_key and mcp_env_clear_key keep the values of a server's environment
// variables in the secret store. Each takes the McpBridge from the managed state and calls its
// store or its record rewrites; the two secret commands use the bridge's secret store, SETUP
// "Keyring is not initialised." without one. No command answers a secret value.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::mcp {

// Answers every record by name, ignoring case.
runtime::Task<Reply> servers_list(Context context);
// "input": McpServerInput. Answers the new record.
runtime::Task<Reply> servers_create(Context context);
// "id", "input": replaces every field; the secrets of names no longer listed are deleted first
// (a secret-store failure ends the command with the record unchanged).
runtime::Task<Reply> servers_update(Context context);
// "id": deletes the secrets of the record's names, then the record. Answers null.
runtime::Task<Reply> servers_delete(Context context);
// "serverId", "key", "value": checks the name and value, then the record (NOT_FOUND, nothing
// stored), then stores the trimmed value and lists the trimmed name. Answers the record.
runtime::Task<Reply> env_set_key(Context context);
// "serverId", "key": deletes the value (a missing one is no error); the record is not read.
// Answers null.
runtime::Task<Reply> env_clear_key(Context context);

} // namespace commands::mcp
