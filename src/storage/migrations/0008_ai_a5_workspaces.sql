CREATE TABLE ai_workspaces (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL COLLATE NOCASE UNIQUE,
    description TEXT,
    snapshot_json TEXT NOT NULL CHECK(json_valid(snapshot_json)),
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX idx_ai_workspaces_updated ON ai_workspaces(updated_at DESC);
CREATE TABLE ai_toolkit_installs (
    id TEXT PRIMARY KEY,
    manifest_id TEXT NOT NULL,
    name TEXT NOT NULL,
    version TEXT NOT NULL,
    source_path TEXT NOT NULL,
    manifest_json TEXT NOT NULL CHECK(json_valid(manifest_json)),
    permissions_json TEXT NOT NULL CHECK(json_valid(permissions_json)),
    contributes_json TEXT NOT NULL CHECK(json_valid(contributes_json)),
    snippet_ids_json TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(snippet_ids_json)),
    enabled INTEGER NOT NULL DEFAULT 1,
    signature TEXT,
    loaded_at INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX idx_ai_toolkit_installs_manifest ON ai_toolkit_installs(manifest_id);
