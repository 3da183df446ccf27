CREATE TABLE ai_runs (
    id TEXT PRIMARY KEY,
    conversation_id TEXT REFERENCES ai_conversations(id) ON DELETE SET NULL,
    mode TEXT NOT NULL,
    provider TEXT NOT NULL DEFAULT 'pending',
    model TEXT NOT NULL DEFAULT 'auto',
    target_kind TEXT,
    target_id TEXT,
    status TEXT NOT NULL CHECK(status IN ('queued','running','needs_input','needs_approval','completed','failed','cancelled')),
    started_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    finished_at INTEGER,
    error TEXT
);
CREATE INDEX idx_ai_runs_started ON ai_runs(started_at DESC);
CREATE INDEX idx_ai_runs_conversation ON ai_runs(conversation_id, started_at DESC);
CREATE INDEX idx_ai_runs_status ON ai_runs(status, updated_at DESC);
CREATE TABLE ai_run_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id TEXT NOT NULL REFERENCES ai_runs(id) ON DELETE CASCADE,
    sequence INTEGER NOT NULL,
    event_type TEXT NOT NULL,
    payload TEXT NOT NULL DEFAULT '{}' CHECK(json_valid(payload)),
    created_at INTEGER NOT NULL,
    UNIQUE(run_id, sequence)
);
CREATE INDEX idx_ai_run_events_run ON ai_run_events(run_id, sequence);
INSERT INTO schema_meta (key, value) VALUES ('ai_runs_version', 'v1');
