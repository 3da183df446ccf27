ALTER TABLE deploy_profiles ADD COLUMN build_command TEXT;
ALTER TABLE deploy_profiles ADD COLUMN build_local INTEGER NOT NULL DEFAULT 0;
ALTER TABLE deploy_profiles ADD COLUMN artifact_path TEXT;
ALTER TABLE deploy_profiles ADD COLUMN remote_build_command TEXT;
ALTER TABLE deploy_profiles ADD COLUMN restart_command TEXT;
CREATE TABLE deploy_runs (
    id TEXT PRIMARY KEY,
    profile_id TEXT NOT NULL REFERENCES deploy_profiles(id) ON DELETE CASCADE,
    started_at INTEGER NOT NULL,
    finished_at INTEGER,
    outcome TEXT NOT NULL DEFAULT 'pending' CHECK(outcome IN ('pending', 'running', 'success', 'failed', 'cancelled')),
    local_revision_at_start TEXT,
    local_dirty_at_start INTEGER NOT NULL DEFAULT 0,
    live_revision_after TEXT,
    plan_json TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(plan_json)),
    triggered_by TEXT NOT NULL DEFAULT 'user' CHECK(triggered_by IN ('user', 'ai_proposal'))
);
CREATE INDEX idx_deploy_runs_profile ON deploy_runs(profile_id, started_at DESC);
CREATE INDEX idx_deploy_runs_outcome ON deploy_runs(outcome);
CREATE TABLE deploy_run_steps (
    id TEXT PRIMARY KEY,
    run_id TEXT NOT NULL REFERENCES deploy_runs(id) ON DELETE CASCADE,
    step_index INTEGER NOT NULL,
    kind TEXT NOT NULL CHECK(kind IN ('sync', 'local_exec', 'remote_exec', 'verify')),
    target TEXT NOT NULL CHECK(target IN ('local', 'ssh')),
    summary TEXT NOT NULL,
    command TEXT NOT NULL,
    risk TEXT NOT NULL CHECK(risk IN ('read', 'execute', 'destructive')),
    status TEXT NOT NULL DEFAULT 'pending' CHECK(status IN ('pending', 'approved', 'rejected', 'running', 'success', 'failed', 'cancelled', 'skipped')),
    started_at INTEGER,
    finished_at INTEGER,
    duration_ms INTEGER,
    exit_code INTEGER,
    stdout TEXT NOT NULL DEFAULT '',
    stderr TEXT NOT NULL DEFAULT '',
    truncated INTEGER NOT NULL DEFAULT 0,
    error_message TEXT
);
CREATE INDEX idx_deploy_run_steps_run ON deploy_run_steps(run_id, step_index);
CREATE INDEX idx_deploy_run_steps_status ON deploy_run_steps(status);
UPDATE schema_meta SET value = 'd1' WHERE key = 'deploy_version';
