ALTER TABLE hosts ADD COLUMN proxy_jump_host_id TEXT REFERENCES hosts(id) ON DELETE SET NULL;
CREATE TABLE port_forwards (
    id TEXT PRIMARY KEY,
    host_id TEXT NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,
    label TEXT NOT NULL,
    kind TEXT NOT NULL CHECK(kind IN ('local', 'remote', 'dynamic')),
    bind_host TEXT NOT NULL DEFAULT '127.0.0.1',
    bind_port INTEGER NOT NULL CHECK(bind_port BETWEEN 1 AND 65535),
    target_host TEXT,
    target_port INTEGER CHECK(target_port IS NULL OR target_port BETWEEN 1 AND 65535),
    enabled INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX idx_port_forwards_host ON port_forwards(host_id);
ALTER TABLE mcp_servers ADD COLUMN transport TEXT NOT NULL DEFAULT 'stdio';
ALTER TABLE mcp_servers ADD COLUMN url TEXT;
CREATE TABLE enterprise_org (
    id TEXT PRIMARY KEY DEFAULT 'default',
    org_name TEXT NOT NULL DEFAULT '',
    org_slug TEXT NOT NULL DEFAULT '',
    allowed_providers_json TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(allowed_providers_json)),
    blocked_tools_json TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(blocked_tools_json)),
    require_local_only_prod INTEGER NOT NULL DEFAULT 0,
    audit_export_path TEXT,
    shared_reports_path TEXT,
    trusted_toolkit_public_key TEXT,
    updated_at INTEGER NOT NULL
);
INSERT INTO enterprise_org (id, org_name, org_slug, updated_at) VALUES ('default', '', '', CAST(strftime('%s','now') AS INTEGER));
CREATE TABLE enterprise_shared_snippets (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    command TEXT NOT NULL,
    description TEXT,
    tags TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(tags)),
    updated_at INTEGER NOT NULL
);
CREATE TABLE marketplace_catalog_cache (
    id TEXT PRIMARY KEY,
    fetched_at INTEGER NOT NULL,
    payload_json TEXT NOT NULL CHECK(json_valid(payload_json))
);
CREATE TABLE marketplace_installs (
    id TEXT PRIMARY KEY,
    catalog_id TEXT NOT NULL,
    source_path TEXT NOT NULL,
    installed_toolkit_id TEXT,
    installed_at INTEGER NOT NULL
);
UPDATE schema_meta SET value = 'platform_v1' WHERE key = 'ai_version';
