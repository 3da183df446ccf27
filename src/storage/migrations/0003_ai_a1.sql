CREATE TABLE ai_memory (
    id TEXT PRIMARY KEY,
    scope TEXT NOT NULL CHECK(scope IN ('host', 'group', 'global')),
    scope_id TEXT,
    title TEXT,
    body TEXT NOT NULL,
    tags TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(tags)),
    source TEXT NOT NULL DEFAULT 'user' CHECK(source IN ('user', 'ai_proposed', 'imported')),
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    last_used_at INTEGER
);
CREATE INDEX idx_ai_memory_scope ON ai_memory(scope, scope_id);
CREATE INDEX idx_ai_memory_updated ON ai_memory(updated_at DESC);
INSERT INTO schema_meta (key, value) VALUES ('ai_a1_version', 'a1');
