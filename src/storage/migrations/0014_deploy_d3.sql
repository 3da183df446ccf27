ALTER TABLE deploy_profiles ADD COLUMN health_check_url TEXT;
UPDATE schema_meta SET value = 'd3' WHERE key = 'deploy_version';
