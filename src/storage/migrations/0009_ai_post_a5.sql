CREATE TABLE ai_runbooks (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    body TEXT NOT NULL,
    tags TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(tags)),
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX idx_ai_runbooks_updated ON ai_runbooks(updated_at DESC);
