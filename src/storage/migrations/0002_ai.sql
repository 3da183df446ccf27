CREATE TABLE ai_settings (
    id TEXT PRIMARY KEY,
    enabled INTEGER NOT NULL DEFAULT 0,
    default_provider TEXT,
    default_model TEXT,
    local_only INTEGER NOT NULL DEFAULT 0,
    preview_context INTEGER NOT NULL DEFAULT 1,
    redaction_mode TEXT NOT NULL DEFAULT 'strict',
    config TEXT NOT NULL DEFAULT '{}' CHECK(json_valid(config)),
    updated_at INTEGER NOT NULL
);
CREATE TABLE ai_conversations (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    mode TEXT NOT NULL CHECK(mode IN ('ask','explain','fix','analyze','generate','compare','search_docs','timeline','incident_report','memory','mcp')),
    host_id TEXT REFERENCES hosts(id) ON DELETE SET NULL,
    session_id TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    pinned INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_ai_conversations_updated ON ai_conversations(updated_at DESC);
CREATE TABLE ai_messages (
    id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL REFERENCES ai_conversations(id) ON DELETE CASCADE,
    role TEXT NOT NULL CHECK(role IN ('user','assistant','system','plan')),
    content TEXT NOT NULL,
    redacted INTEGER NOT NULL DEFAULT 0,
    plan_id TEXT,
    created_at INTEGER NOT NULL
);
CREATE INDEX idx_ai_messages_conversation ON ai_messages(conversation_id, created_at);
CREATE TABLE ai_audit (
    id TEXT PRIMARY KEY,
    conversation_id TEXT,
    run_id TEXT,
    plan_id TEXT,
    action TEXT NOT NULL,
    target_kind TEXT,
    target_label TEXT,
    command TEXT,
    result_status TEXT,
    created_at INTEGER NOT NULL
);
CREATE INDEX idx_ai_audit_created ON ai_audit(created_at DESC);
INSERT INTO schema_meta (key, value) VALUES ('ai_version', 'a0');
