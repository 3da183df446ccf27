CREATE TABLE ai_tool_invocations (
    id TEXT PRIMARY KEY,
    run_id TEXT,
    conversation_id TEXT,
    tool_name TEXT NOT NULL,
    risk_class TEXT NOT NULL,
    input_json TEXT,
    output_preview TEXT,
    redacted INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE INDEX idx_ai_tool_invocations_created ON ai_tool_invocations(created_at DESC);
UPDATE schema_meta SET value = 'a2' WHERE key = 'ai_version';
