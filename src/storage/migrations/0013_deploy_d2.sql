ALTER TABLE deploy_profiles ADD COLUMN bare_repo_url TEXT;
ALTER TABLE deploy_profiles ADD COLUMN hook_install_path TEXT;
ALTER TABLE deploy_runs ADD COLUMN rollback_of_run_id TEXT REFERENCES deploy_runs(id) ON DELETE SET NULL;
CREATE INDEX idx_deploy_runs_rollback_of ON deploy_runs(rollback_of_run_id);
ALTER TABLE deploy_runs ADD COLUMN kind TEXT NOT NULL DEFAULT 'deploy' CHECK(kind IN ('deploy', 'rollback', 'hook_install'));
UPDATE schema_meta SET value = 'd2' WHERE key = 'deploy_version';
