ALTER TABLE ai_runs ADD COLUMN workspace_id TEXT;
CREATE INDEX idx_ai_runs_workspace ON ai_runs(workspace_id, started_at DESC);
INSERT INTO schema_meta (key, value) VALUES ('ai_runs_workspace', 'v1');
