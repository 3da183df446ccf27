ALTER TABLE deploy_profiles ADD COLUMN nginx_enabled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE deploy_profiles ADD COLUMN nginx_server_name TEXT;
ALTER TABLE deploy_profiles ADD COLUMN nginx_route TEXT;
UPDATE schema_meta SET value = 'd3_nginx' WHERE key = 'deploy_version';
