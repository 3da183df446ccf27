ALTER TABLE deploy_profiles ADD COLUMN release_strategy TEXT NOT NULL DEFAULT 'direct';
ALTER TABLE deploy_runs ADD COLUMN release_id TEXT;
UPDATE schema_meta SET value = 'd3_atomic' WHERE key = 'deploy_version';
