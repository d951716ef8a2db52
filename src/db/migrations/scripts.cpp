// The embedded migration scripts. Their bytes are checksummed into every store they built:
// once a script has been released it must never change, not even its whitespace.
#include <array>

#include "db/migrations.hpp"

namespace tembrel::db {
namespace {

constexpr std::array<Migration, 30> kMigrations{{
    {1, "user", R"sql(CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    remote_id TEXT NOT NULL UNIQUE,
    email TEXT NOT NULL,
    name TEXT NOT NULL,
    avatar TEXT,
    role TEXT NOT NULL DEFAULT 'USER',
    access_token TEXT NOT NULL,
    refresh_token TEXT NOT NULL,
    created_at TEXT NOT NULL
);
)sql"},
    {2, "projects", R"sql(CREATE TABLE IF NOT EXISTS projects (
    id INTEGER PRIMARY KEY,
    remote_id TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL
);
)sql"},
    {3, "time slots", R"sql(CREATE TABLE IF NOT EXISTS time_slots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id TEXT NOT NULL,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    duration_secs INTEGER NOT NULL DEFAULT 0,
    activity_percent INTEGER NOT NULL DEFAULT 0,
    synced INTEGER NOT NULL DEFAULT 0
);
)sql"},
    {4, "screenshots", R"sql(CREATE TABLE IF NOT EXISTS screenshots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time_slot_id INTEGER NOT NULL,
    file_path TEXT NOT NULL,
    taken_at TEXT NOT NULL,
    synced INTEGER NOT NULL DEFAULT 0,
    FOREIGN KEY (time_slot_id) REFERENCES time_slots(id)
);
)sql"},
    {5, "app usage", R"sql(CREATE TABLE IF NOT EXISTS app_usage (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time_slot_id INTEGER NOT NULL,
    app_name TEXT NOT NULL,
    window_title TEXT NOT NULL,
    url TEXT,
    duration_secs INTEGER NOT NULL DEFAULT 0,
    started_at TEXT NOT NULL,
    synced INTEGER NOT NULL DEFAULT 0
);
)sql"},
    {6, "time slots remote id", R"sql(ALTER TABLE time_slots ADD COLUMN remote_id TEXT;
)sql"},
    {7, "indexes", R"sql(CREATE INDEX IF NOT EXISTS idx_time_slots_synced ON time_slots(synced);
CREATE INDEX IF NOT EXISTS idx_time_slots_ended_at ON time_slots(ended_at);
CREATE INDEX IF NOT EXISTS idx_app_usage_synced ON app_usage(synced);
CREATE INDEX IF NOT EXISTS idx_app_usage_slot_id ON app_usage(time_slot_id);
CREATE INDEX IF NOT EXISTS idx_screenshots_synced ON screenshots(synced);
CREATE INDEX IF NOT EXISTS idx_screenshots_slot_id ON screenshots(time_slot_id);
)sql"},
    {8, "user org id", R"sql(ALTER TABLE users ADD COLUMN org_id TEXT;
)sql"},
    {9, "user org name", R"sql(ALTER TABLE users ADD COLUMN org_name TEXT;
)sql"},
    {10, "sync attempts", R"sql(ALTER TABLE time_slots ADD COLUMN sync_attempts INTEGER DEFAULT 0;
ALTER TABLE screenshots ADD COLUMN sync_attempts INTEGER DEFAULT 0;
)sql"},
    {11, "cascade fk", R"sql(CREATE TABLE app_usage_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time_slot_id INTEGER NOT NULL,
    app_name TEXT NOT NULL,
    window_title TEXT NOT NULL,
    url TEXT,
    duration_secs INTEGER NOT NULL DEFAULT 0,
    started_at TEXT NOT NULL,
    synced INTEGER NOT NULL DEFAULT 0,
    sync_attempts INTEGER DEFAULT 0,
    FOREIGN KEY (time_slot_id) REFERENCES time_slots(id) ON DELETE CASCADE
);
INSERT INTO app_usage_new (id, time_slot_id, app_name, window_title, url, duration_secs, started_at, synced, sync_attempts)
    SELECT id, time_slot_id, app_name, window_title, url, duration_secs, started_at, synced, 0 FROM app_usage;
DROP TABLE app_usage;
ALTER TABLE app_usage_new RENAME TO app_usage;
CREATE INDEX idx_app_usage_synced ON app_usage(synced);
CREATE INDEX idx_app_usage_slot_id ON app_usage(time_slot_id);

CREATE TABLE screenshots_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time_slot_id INTEGER NOT NULL,
    file_path TEXT NOT NULL,
    taken_at TEXT NOT NULL,
    synced INTEGER NOT NULL DEFAULT 0,
    sync_attempts INTEGER DEFAULT 0,
    FOREIGN KEY (time_slot_id) REFERENCES time_slots(id) ON DELETE CASCADE
);
INSERT INTO screenshots_new SELECT * FROM screenshots;
DROP TABLE screenshots;
ALTER TABLE screenshots_new RENAME TO screenshots;
CREATE INDEX idx_screenshots_synced ON screenshots(synced);
CREATE INDEX idx_screenshots_slot_id ON screenshots(time_slot_id);
)sql"},
    {13, "add client id", R"sql(ALTER TABLE time_slots ADD COLUMN client_id TEXT;
)sql"},
    {14, "projects org", R"sql(ALTER TABLE projects ADD COLUMN org_id TEXT;
ALTER TABLE projects ADD COLUMN org_name TEXT;
)sql"},
    {15, "started at local date", R"sql(ALTER TABLE time_slots ADD COLUMN started_at_local_date TEXT;
UPDATE time_slots SET started_at_local_date = date(started_at, 'localtime') WHERE started_at_local_date IS NULL;
CREATE INDEX IF NOT EXISTS idx_time_slots_local_date ON time_slots(started_at_local_date);
)sql"},
    {16, "token expires at", R"sql(ALTER TABLE users ADD COLUMN token_expires_at INTEGER;
ALTER TABLE users ADD COLUMN refresh_token_expires_at INTEGER;
)sql"},
    {17, "add is break", R"sql(ALTER TABLE time_slots ADD COLUMN is_break INTEGER NOT NULL DEFAULT 0;
)sql"},
    {18, "user member id", R"sql(ALTER TABLE users ADD COLUMN member_id TEXT;
)sql"},
    {19, "idle periods", R"sql(CREATE TABLE IF NOT EXISTS idle_periods (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time_slot_id INTEGER NOT NULL,
    started_at TEXT NOT NULL,
    ended_at TEXT NOT NULL,
    duration_secs INTEGER NOT NULL,
    synced INTEGER NOT NULL DEFAULT 0,
    sync_attempts INTEGER NOT NULL DEFAULT 0,
    FOREIGN KEY (time_slot_id) REFERENCES time_slots(id) ON DELETE CASCADE
);
)sql"},
    {20, "preferences", R"sql(CREATE TABLE IF NOT EXISTS preferences (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql"},
    {21, "time slots user remote id", R"sql(ALTER TABLE time_slots ADD COLUMN user_remote_id TEXT NOT NULL DEFAULT '';
)sql"},
    // Several "last_project_id:<user>" keys collapse into one key of the active profile: the
    // active user's own key wins, otherwise the most recently written row; the rest are dropped
    // instead of failing the primary key (which would refuse the store at every start).
    {22, "profiles projects preferences cache", R"sql(ALTER TABLE users ADD COLUMN is_active INTEGER NOT NULL DEFAULT 0;
ALTER TABLE users ADD COLUMN last_used_at TEXT;
UPDATE users SET is_active = CASE WHEN id = (SELECT id FROM users ORDER BY id DESC LIMIT 1) THEN 1 ELSE 0 END;
UPDATE users SET last_used_at = COALESCE(last_used_at, created_at, CURRENT_TIMESTAMP);

CREATE TABLE projects_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id INTEGER,
    remote_id TEXT NOT NULL,
    name TEXT NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    org_id TEXT,
    org_name TEXT,
    FOREIGN KEY (user_id) REFERENCES users(id),
    UNIQUE (user_id, remote_id)
);
INSERT INTO projects_new (id, user_id, remote_id, name, is_active, created_at, org_id, org_name)
    SELECT id, (SELECT id FROM users WHERE is_active = 1 ORDER BY last_used_at DESC, id DESC LIMIT 1),
           remote_id, name, is_active, created_at, org_id, org_name
    FROM projects;
DROP TABLE projects;
ALTER TABLE projects_new RENAME TO projects;
CREATE INDEX idx_projects_user_active ON projects(user_id, is_active);
CREATE INDEX idx_projects_user_org ON projects(user_id, org_id);

CREATE TABLE preferences_new (
    user_id INTEGER,
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (user_id, key),
    FOREIGN KEY (user_id) REFERENCES users(id)
);
INSERT OR IGNORE INTO preferences_new (user_id, key, value)
    SELECT (SELECT id FROM users WHERE is_active = 1 ORDER BY last_used_at DESC, id DESC LIMIT 1),
           CASE WHEN key LIKE 'last_project_id:%' THEN 'last_project_id' ELSE key END,
           value
    FROM preferences
    ORDER BY CASE WHEN key = 'last_project_id:' || (SELECT remote_id FROM users WHERE is_active = 1
                                                     ORDER BY last_used_at DESC, id DESC LIMIT 1)
                  THEN 0 ELSE 1 END,
             rowid DESC;
DROP TABLE preferences;
ALTER TABLE preferences_new RENAME TO preferences;

CREATE TABLE tracking_settings_cache (
    user_id INTEGER PRIMARY KEY,
    settings_json TEXT NOT NULL,
    fetched_at TEXT NOT NULL,
    FOREIGN KEY (user_id) REFERENCES users(id)
);
)sql"},
    {23, "time slots profile id", R"sql(ALTER TABLE time_slots ADD COLUMN profile_id INTEGER NOT NULL DEFAULT 0;
UPDATE time_slots SET profile_id = COALESCE(
    (SELECT id FROM users WHERE is_active = 1 LIMIT 1),
    (SELECT id FROM users ORDER BY id ASC LIMIT 1),
    0);
CREATE INDEX IF NOT EXISTS idx_time_slots_profile_day ON time_slots(profile_id, started_at_local_date);
CREATE INDEX IF NOT EXISTS idx_time_slots_profile_synced ON time_slots(profile_id, synced);
)sql"},
    // Applied with foreign keys switched off on its connection by the runner; the switch below
    // has no effect inside the migration's transaction and is kept for the record.
    {24, "drop time slots user remote id", R"sql(PRAGMA foreign_keys = OFF;
CREATE TABLE time_slots_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id TEXT NOT NULL,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    duration_secs INTEGER NOT NULL DEFAULT 0,
    activity_percent INTEGER NOT NULL DEFAULT 0,
    synced INTEGER NOT NULL DEFAULT 0,
    remote_id TEXT,
    sync_attempts INTEGER DEFAULT 0,
    client_id TEXT,
    started_at_local_date TEXT,
    is_break INTEGER NOT NULL DEFAULT 0,
    profile_id INTEGER NOT NULL DEFAULT 0
);
INSERT INTO time_slots_new (id, project_id, started_at, ended_at, duration_secs, activity_percent, synced,
                            remote_id, sync_attempts, client_id, started_at_local_date, is_break, profile_id)
    SELECT id, project_id, started_at, ended_at, duration_secs, activity_percent, synced,
           remote_id, sync_attempts, client_id, started_at_local_date, is_break, profile_id
    FROM time_slots;
DROP TABLE time_slots;
ALTER TABLE time_slots_new RENAME TO time_slots;
CREATE INDEX IF NOT EXISTS idx_time_slots_synced ON time_slots(synced);
CREATE INDEX IF NOT EXISTS idx_time_slots_ended_at ON time_slots(ended_at);
CREATE INDEX IF NOT EXISTS idx_time_slots_local_date ON time_slots(started_at_local_date);
CREATE INDEX IF NOT EXISTS idx_time_slots_profile_day ON time_slots(profile_id, started_at_local_date);
CREATE INDEX IF NOT EXISTS idx_time_slots_profile_synced ON time_slots(profile_id, synced);
PRAGMA foreign_key_check;
PRAGMA foreign_keys = ON;
)sql"},
    {25, "desktop sync v2 ids", R"sql(ALTER TABLE idle_periods ADD COLUMN client_idle_id TEXT;
ALTER TABLE screenshots ADD COLUMN client_screenshot_id TEXT;
)sql"},
    {26, "tracking settings cache per org", R"sql(CREATE TABLE tracking_settings_cache_new (
    user_id INTEGER NOT NULL,
    org_id TEXT NOT NULL,
    settings_json TEXT NOT NULL,
    fetched_at TEXT NOT NULL,
    PRIMARY KEY (user_id, org_id),
    FOREIGN KEY (user_id) REFERENCES users(id)
);
INSERT INTO tracking_settings_cache_new (user_id, org_id, settings_json, fetched_at)
    SELECT u.id, u.org_id, c.settings_json, c.fetched_at
    FROM tracking_settings_cache c
    JOIN users u ON u.id = c.user_id
    WHERE u.org_id IS NOT NULL;
DROP TABLE tracking_settings_cache;
ALTER TABLE tracking_settings_cache_new RENAME TO tracking_settings_cache;
)sql"},
    {27, "time slots time type", R"sql(ALTER TABLE time_slots ADD COLUMN time_type TEXT NOT NULL DEFAULT 'WORK';
ALTER TABLE time_slots ADD COLUMN tracked_secs INTEGER NOT NULL DEFAULT 0;
ALTER TABLE time_slots ADD COLUMN closed_reason TEXT;
)sql"},
    {28, "notes", R"sql(CREATE TABLE IF NOT EXISTS notes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    client_note_id TEXT NOT NULL UNIQUE,
    profile_id INTEGER NOT NULL,
    project_id TEXT NOT NULL,
    content TEXT NOT NULL,
    created_at TEXT NOT NULL,
    synced INTEGER NOT NULL DEFAULT 0,
    sync_attempts INTEGER NOT NULL DEFAULT 0,
    remote_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_notes_unsynced ON notes(synced) WHERE synced = 0;
CREATE INDEX IF NOT EXISTS idx_notes_profile_created ON notes(profile_id, created_at);
)sql"},
    {29, "time slots kbd mouse percent", R"sql(ALTER TABLE time_slots ADD COLUMN keyboard_percent INTEGER NOT NULL DEFAULT 0;
ALTER TABLE time_slots ADD COLUMN mouse_percent INTEGER NOT NULL DEFAULT 0;
)sql"},
    {30, "time slots network", R"sql(ALTER TABLE time_slots ADD COLUMN network_public_ip TEXT;
ALTER TABLE time_slots ADD COLUMN network_gateway_mac TEXT;
ALTER TABLE time_slots ADD COLUMN network_unavailability_reason TEXT;
)sql"},
    // What every cycle, slot and screenshot looks up by, so that none of them walks the backlog: an
    // idle period's slot and its state with attempts (the stuck ones); a member's slots by state and
    // attempts, by start (the slot a screenshot or an idle period falls in) and by end (the latest one);
    // the unsent usage rows of a slot, and the unsent ones without a name.
    {31, "slot lookups", R"sql(CREATE INDEX IF NOT EXISTS idx_idle_periods_slot_id ON idle_periods(time_slot_id);
CREATE INDEX IF NOT EXISTS idx_idle_periods_synced_attempts ON idle_periods(synced, sync_attempts);
CREATE INDEX IF NOT EXISTS idx_app_usage_unsent_slot ON app_usage(time_slot_id) WHERE synced = 0;
CREATE INDEX IF NOT EXISTS idx_app_usage_unsent_nameless ON app_usage(time_slot_id) WHERE synced = 0 AND trim(app_name) = '';
CREATE INDEX IF NOT EXISTS idx_time_slots_profile_attempts ON time_slots(profile_id, synced, sync_attempts);
CREATE INDEX IF NOT EXISTS idx_time_slots_profile_started ON time_slots(profile_id, started_at);
CREATE INDEX IF NOT EXISTS idx_time_slots_profile_ended ON time_slots(profile_id, ended_at);
)sql"},
}};

}  // namespace

std::span<const Migration> embedded_migrations() { return kMigrations; }

}  // namespace tembrel::db
