CREATE TABLE mcp_servers (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    command TEXT NOT NULL,
    args_json TEXT NOT NULL DEFAULT '[]',
    cwd TEXT,
    enabled INTEGER NOT NULL DEFAULT 0,
    allowed_tools_json TEXT NOT NULL DEFAULT '[]',
    allow_all_tools INTEGER NOT NULL DEFAULT 0,
    env_keys_json TEXT NOT NULL DEFAULT '[]',
    last_error TEXT,
    last_connected_at INTEGER,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX idx_mcp_servers_enabled ON mcp_servers(enabled);
UPDATE schema_meta SET value = 'a4_mcp' WHERE key = 'ai_version';
