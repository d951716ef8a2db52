#include "db/database.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <atomic>
#include <thread>

#include "db/migrations.hpp"
#include "db/testing/raw_rows.hpp"
#include "platform/testing/fixed_folders.hpp"
#include "support/damaged_store.hpp"
#include "support/store_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"
#include "util/log.hpp"
#include "util/testing/manual_clock.hpp"

namespace tembrel::db {
namespace {

using tembrel::testing::IdlePeriodRow;
using tembrel::testing::insert;
using tembrel::testing::ScreenshotRow;
using tembrel::testing::SlotRow;
using tembrel::testing::SyncState;
using tembrel::testing::TempDir;
using tembrel::testing::UsageRow;

std::string text_of(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (std::holds_alternative<Null>(v)) return "NULL";
  if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  return "<blob>";
}

// One line per column: "name|type|notnull|default|pk".
std::vector<std::string> columns(Pool& pool, const std::string& table) {
  auto rows = db::testing::fetch_all(pool, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)", {table});
  EXPECT_TRUE(rows) << rows.error().text();
  std::vector<std::string> out;
  for (auto& r : *rows)
    out.push_back(text_of(r[0]) + "|" + text_of(r[1]) + "|" + text_of(r[2]) + "|" + text_of(r[3]) + "|" + text_of(r[4]));
  return out;
}

std::vector<std::string> names(Pool& pool, const std::string& type) {
  auto rows = db::testing::fetch_all(
      pool, "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name", {type});
  EXPECT_TRUE(rows);
  std::vector<std::string> out;
  for (auto& r : *rows) out.push_back(text_of(r[0]));
  return out;
}

std::string index_columns(Pool& pool, const std::string& index) {
  auto rows = db::testing::fetch_all(pool, "SELECT name FROM pragma_index_info(?) ORDER BY seqno", {index});
  std::string out;
  for (auto& r : *rows) out += (out.empty() ? "" : ",") + text_of(r[0]);
  auto sql = db::testing::fetch_optional(pool, "SELECT tbl_name, sql FROM sqlite_master WHERE name = ?", {index});
  return text_of((**sql)[0]) + "(" + out + ")" + (text_of((**sql)[1]).find("WHERE synced = 0") != std::string::npos ? " partial" : "");
}

std::int64_t scalar(Pool& pool, const std::string& sql, const std::vector<Value>& v = {}) {
  auto r = db::testing::fetch_optional(pool, sql, v);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  if (!r || !*r) return -999;
  auto* i = std::get_if<std::int64_t>(&(**r)[0]);
  return i ? *i : -998;
}

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs SQL on the file outside the pool (the way a damaged or foreign store comes about).
void raw_exec(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_close(db);
}

TEST(OpenDatabase, FreshStoreHasThePragmasTablesColumnsAndIndexes) {
  TempDir dir;
  auto folders = platform::FixedFolders(dir / "data" / "io.tembrel.app");
  auto pool = open_database(folders, util::system_clock());
  ASSERT_TRUE(pool) << pool.error().text();
  Pool& p = **pool;
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "io.tembrel.app" / "tembrel.db"));

  auto c = p.acquire();
  ASSERT_TRUE(c);
  auto pragma = [&](const char* name) { return text_of((*db::testing::fetch_optional(**c, std::string("PRAGMA ") + name))->at(0)); };
  EXPECT_EQ(pragma("journal_mode"), "wal");
  EXPECT_EQ(pragma("synchronous"), "1");
  EXPECT_EQ(pragma("busy_timeout"), "5000");
  EXPECT_EQ(pragma("foreign_keys"), "1");
  EXPECT_EQ(pragma("wal_autocheckpoint"), "1000");
  c = std::move(*p.acquire());

  EXPECT_EQ(names(p, "table"),
            (std::vector<std::string>{"_schema_migrations", "app_usage", "idle_periods", "notes", "preferences", "projects",
                                      "screenshots", "sqlite_sequence", "time_slots", "tracking_settings_cache", "users"}));
  EXPECT_EQ(names(p, "view"), std::vector<std::string>{});
  EXPECT_EQ(names(p, "trigger"), std::vector<std::string>{});

  struct TableCase {
    std::string table;
    std::vector<std::string> cols;
  };
  const std::vector<TableCase> tables = {
      {"users",
       {"id|INTEGER|0|NULL|1", "remote_id|TEXT|1|NULL|0", "email|TEXT|1|NULL|0", "name|TEXT|1|NULL|0",
        "avatar|TEXT|0|NULL|0", "role|TEXT|1|'USER'|0", "access_token|TEXT|1|NULL|0", "refresh_token|TEXT|1|NULL|0",
        "created_at|TEXT|1|NULL|0", "org_id|TEXT|0|NULL|0", "org_name|TEXT|0|NULL|0", "token_expires_at|INTEGER|0|NULL|0",
        "refresh_token_expires_at|INTEGER|0|NULL|0", "member_id|TEXT|0|NULL|0", "is_active|INTEGER|1|0|0",
        "last_used_at|TEXT|0|NULL|0"}},
      {"projects",
       {"id|INTEGER|0|NULL|1", "user_id|INTEGER|0|NULL|0", "remote_id|TEXT|1|NULL|0", "name|TEXT|1|NULL|0",
        "is_active|INTEGER|1|1|0", "created_at|TEXT|1|NULL|0", "org_id|TEXT|0|NULL|0", "org_name|TEXT|0|NULL|0"}},
      {"preferences", {"user_id|INTEGER|0|NULL|1", "key|TEXT|1|NULL|2", "value|TEXT|1|NULL|0"}},
      {"tracking_settings_cache",
       {"user_id|INTEGER|1|NULL|1", "org_id|TEXT|1|NULL|2", "settings_json|TEXT|1|NULL|0", "fetched_at|TEXT|1|NULL|0"}},
      {"time_slots",
       {"id|INTEGER|0|NULL|1", "project_id|TEXT|1|NULL|0", "started_at|TEXT|1|NULL|0", "ended_at|TEXT|0|NULL|0",
        "duration_secs|INTEGER|1|0|0", "activity_percent|INTEGER|1|0|0", "synced|INTEGER|1|0|0",
        "remote_id|TEXT|0|NULL|0", "sync_attempts|INTEGER|0|0|0", "client_id|TEXT|0|NULL|0",
        "started_at_local_date|TEXT|0|NULL|0", "is_break|INTEGER|1|0|0", "profile_id|INTEGER|1|0|0",
        "time_type|TEXT|1|'WORK'|0", "tracked_secs|INTEGER|1|0|0", "closed_reason|TEXT|0|NULL|0",
        "keyboard_percent|INTEGER|1|0|0", "mouse_percent|INTEGER|1|0|0", "network_public_ip|TEXT|0|NULL|0",
        "network_gateway_mac|TEXT|0|NULL|0", "network_unavailability_reason|TEXT|0|NULL|0"}},
      {"app_usage",
       {"id|INTEGER|0|NULL|1", "time_slot_id|INTEGER|1|NULL|0", "app_name|TEXT|1|NULL|0", "window_title|TEXT|1|NULL|0",
        "url|TEXT|0|NULL|0", "duration_secs|INTEGER|1|0|0", "started_at|TEXT|1|NULL|0", "synced|INTEGER|1|0|0",
        "sync_attempts|INTEGER|0|0|0"}},
      {"screenshots",
       {"id|INTEGER|0|NULL|1", "time_slot_id|INTEGER|1|NULL|0", "file_path|TEXT|1|NULL|0", "taken_at|TEXT|1|NULL|0",
        "synced|INTEGER|1|0|0", "sync_attempts|INTEGER|0|0|0", "client_screenshot_id|TEXT|0|NULL|0"}},
      {"idle_periods",
       {"id|INTEGER|0|NULL|1", "time_slot_id|INTEGER|1|NULL|0", "started_at|TEXT|1|NULL|0", "ended_at|TEXT|1|NULL|0",
        "duration_secs|INTEGER|1|NULL|0", "synced|INTEGER|1|0|0", "sync_attempts|INTEGER|1|0|0",
        "client_idle_id|TEXT|0|NULL|0"}},
      {"notes",
       {"id|INTEGER|0|NULL|1", "client_note_id|TEXT|1|NULL|0", "profile_id|INTEGER|1|NULL|0", "project_id|TEXT|1|NULL|0",
        "content|TEXT|1|NULL|0", "created_at|TEXT|1|NULL|0", "synced|INTEGER|1|0|0", "sync_attempts|INTEGER|1|0|0",
        "remote_id|TEXT|0|NULL|0"}},
      {"_schema_migrations",
       {"version|BIGINT|0|NULL|1", "description|TEXT|1|NULL|0", "installed_on|TIMESTAMP|1|CURRENT_TIMESTAMP|0",
        "success|BOOLEAN|1|NULL|0", "checksum|BLOB|1|NULL|0", "execution_time|BIGINT|1|NULL|0"}},
  };
  for (const auto& t : tables) EXPECT_EQ(columns(p, t.table), t.cols) << t.table;

  std::vector<std::string> idx;
  for (const auto& n : names(p, "index")) idx.push_back(n + " " + index_columns(p, n));
  EXPECT_EQ(idx, (std::vector<std::string>{
                     "idx_app_usage_slot_id app_usage(time_slot_id)",
                     "idx_app_usage_synced app_usage(synced)",
                     "idx_app_usage_unsent_nameless app_usage(time_slot_id) partial",
                     "idx_app_usage_unsent_slot app_usage(time_slot_id) partial",
                     "idx_idle_periods_slot_id idle_periods(time_slot_id)",
                     "idx_idle_periods_synced_attempts idle_periods(synced,sync_attempts)",
                     "idx_notes_profile_created notes(profile_id,created_at)",
                     "idx_notes_unsynced notes(synced) partial",
                     "idx_projects_user_active projects(user_id,is_active)",
                     "idx_projects_user_org projects(user_id,org_id)",
                     "idx_screenshots_slot_id screenshots(time_slot_id)",
                     "idx_screenshots_synced screenshots(synced)",
                     "idx_time_slots_ended_at time_slots(ended_at)",
                     "idx_time_slots_local_date time_slots(started_at_local_date)",
                     "idx_time_slots_profile_attempts time_slots(profile_id,synced,sync_attempts)",
                     "idx_time_slots_profile_day time_slots(profile_id,started_at_local_date)",
                     "idx_time_slots_profile_ended time_slots(profile_id,ended_at)",
                     "idx_time_slots_profile_started time_slots(profile_id,started_at)",
                     "idx_time_slots_profile_synced time_slots(profile_id,synced)",
                     "idx_time_slots_synced time_slots(synced)",
                 }));

  // Foreign keys: the three children of a slot cascade; user_id columns have no action.
  auto fks = db::testing::fetch_all(p,
      "SELECT m.name, f.\"table\", f.\"from\", f.on_delete FROM sqlite_master m, pragma_foreign_key_list(m.name) f "
      "WHERE m.type = 'table' ORDER BY m.name");
  std::vector<std::string> fk_lines;
  for (auto& r : *fks) fk_lines.push_back(text_of(r[0]) + "." + text_of(r[2]) + "->" + text_of(r[1]) + " " + text_of(r[3]));
  EXPECT_EQ(fk_lines, (std::vector<std::string>{
                          "app_usage.time_slot_id->time_slots CASCADE", "idle_periods.time_slot_id->time_slots CASCADE",
                          "preferences.user_id->users NO ACTION", "projects.user_id->users NO ACTION",
                          "screenshots.time_slot_id->time_slots CASCADE",
                          "tracking_settings_cache.user_id->users NO ACTION"}));

  auto recorded = db::testing::fetch_all(p, "SELECT version, description, success, checksum, execution_time FROM _schema_migrations ORDER BY version");
  ASSERT_TRUE(recorded);
  auto list = embedded_migrations();
  ASSERT_EQ(recorded->size(), 30u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& r = (*recorded)[i];
    EXPECT_EQ(std::get<std::int64_t>(r[0]), list[i].version);
    EXPECT_EQ(std::get<std::string>(r[1]), list[i].description);
    EXPECT_EQ(std::get<std::int64_t>(r[2]), 1);
    EXPECT_EQ(std::get<Blob>(r[3]).bytes.size(), 48u);
    EXPECT_EQ(std::get<Blob>(r[3]).bytes, migration_checksum(list[i].script));
    EXPECT_GE(std::get<std::int64_t>(r[4]), 0);
  }
  EXPECT_EQ(scalar(p, "SELECT COUNT(*) FROM _schema_migrations WHERE version = 12"), 0);
}

TEST(OpenDatabase, StoresGiveTheirFreePagesBackIncrementally) {
  // A new store takes the mode before its first table.
  {
    TempDir dir;
    auto pool = open_database_in(dir.path(), util::system_clock());
    ASSERT_TRUE(pool);
    EXPECT_EQ(scalar(**pool, "PRAGMA auto_vacuum"), 2);
  }
  // A store made without it is rewritten once at the next start, its free pages given back.
  TempDir dir;
  const auto file = dir / "tembrel.db";
  {
    auto pool = Pool::connect(ConnectOptions{file}, {}, util::system_clock());
    ASSERT_TRUE(pool);
    ASSERT_TRUE(run_migrations(**pool));
    std::vector<SlotRow> slots(2000, SlotRow{}.project_id(std::string(200, 'p')).started_at("t"));
    tembrel::testing::insert_all(**pool, slots);
    (*pool)->execute("DELETE FROM time_slots");
    (*pool)->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_EQ(scalar(**pool, "PRAGMA auto_vacuum"), 0);
    (*pool)->close();
  }
  const auto before = std::filesystem::file_size(file);
  auto pool = open_database_in(dir.path(), util::system_clock());
  ASSERT_TRUE(pool);
  EXPECT_EQ(scalar(**pool, "PRAGMA auto_vacuum"), 2);
  EXPECT_EQ(scalar(**pool, "PRAGMA freelist_count"), 0);
  EXPECT_LT(std::filesystem::file_size(file), before / 4);
  EXPECT_EQ(scalar(**pool, "SELECT COUNT(*) FROM _schema_migrations"), 30);
}

TEST(OpenDatabase, StoreFilesAreOpenedCloseOnExec) {
  TempDir dir;
  auto pool = open_database_in(dir.path(), util::system_clock());
  ASSERT_TRUE(pool);
  insert(**pool, SlotRow{}.project_id("p").started_at("t"));
  int seen = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec).string();
    if (ec || target.find((dir / "tembrel.db").string()) != 0) continue;
    int fd = std::stoi(e.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << target;
    ++seen;
  }
  EXPECT_GE(seen, 2);  // the database and its log at least
}

TEST(OpenDatabase, SecondStartAppliesNothing) {
  TempDir dir;
  std::string before;
  {
    auto pool = open_database_in(dir.path(), util::system_clock());
    ASSERT_TRUE(pool);
    auto rows = db::testing::fetch_all(**pool, "SELECT version, installed_on, execution_time FROM _schema_migrations ORDER BY version");
    for (auto& r : *rows) before += text_of(r[0]) + text_of(r[1]) + text_of(r[2]) + ";";
  }
  auto pool = open_database_in(dir.path(), util::system_clock());
  ASSERT_TRUE(pool) << pool.error().text();
  std::string after;
  auto rows = db::testing::fetch_all(**pool, "SELECT version, installed_on, execution_time FROM _schema_migrations ORDER BY version");
  for (auto& r : *rows) after += text_of(r[0]) + text_of(r[1]) + text_of(r[2]) + ";";
  EXPECT_EQ(before, after);
}

TEST(OpenDatabase, RefusesChangedMissingAndHalfAppliedStoresAndLeavesTheFileAlone) {
  struct Case {
    std::string name;
    std::string tamper;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"modified", "UPDATE _schema_migrations SET checksum = X'00' || substr(checksum, 2) WHERE version = 7;",
       "migration 7 was previously applied but has been modified"},
      {"later version",
       "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) VALUES (32, 'x', 1, X'00', 0);",
       "migration 32 was previously applied but is missing in the resolved migrations"},
      {"version 12",
       "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) VALUES (12, 'x', 1, X'00', 0);",
       "migration 12 was previously applied but is missing in the resolved migrations"},
      {"half applied", "UPDATE _schema_migrations SET success = 0 WHERE version = 20;", "migration 20 "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    { ASSERT_TRUE(open_database_in(dir.path(), util::system_clock())); }
    raw_exec(dir / "tembrel.db", c.tamper);
    const std::string before = file_bytes(dir / "tembrel.db");
    auto pool = open_database_in(dir.path(), util::system_clock());
    ASSERT_FALSE(pool) << c.name;
    EXPECT_EQ(pool.error().kind, Error::Kind::Migrate) << c.name;
    EXPECT_TRUE(pool.error().text().starts_with(c.expected)) << c.name << ": " << pool.error().text();
    EXPECT_EQ(file_bytes(dir / "tembrel.db"), before) << c.name;
  }
}

TEST(OpenDatabase, AFailingScriptLeavesNoChangeAndNoRowAndRunsAgainLater) {
  TempDir dir;
  auto pool = Pool::connect(ConnectOptions{dir / "t.db"}, {}, util::system_clock());
  ASSERT_TRUE(pool);
  const Migration good{1, "one", "CREATE TABLE a (x INTEGER);"};
  const Migration bad{2, "two", "CREATE TABLE b (x INTEGER);\nINSERT INTO nowhere VALUES (1);"};
  std::vector<Migration> list{good, bad};
  auto r = run_migrations(**pool, list);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("while executing migration 2: error returned from database: (code: 1) no such table: nowhere"))
      << r.error().text();
  EXPECT_EQ(scalar(**pool, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'b'"), 0);
  EXPECT_EQ(scalar(**pool, "SELECT COUNT(*) FROM _schema_migrations"), 1);

  list[1] = Migration{2, "two", "CREATE TABLE b (x INTEGER);"};
  ASSERT_TRUE(run_migrations(**pool, list));
  EXPECT_EQ(scalar(**pool, "SELECT COUNT(*) FROM _schema_migrations WHERE success = 1"), 2);
}

TEST(OpenDatabase, FailuresCarryTheirTexts) {
  TempDir dir;
  {
    std::ofstream(dir / "plain-file") << "x";
  }
  auto no_dir = platform::FixedFolders({}, "no home");
  auto r1 = open_database(no_dir, util::system_clock());
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().text(), "error with configuration: failed to resolve app data dir: no home");

  auto r2 = open_database_in(dir / "plain-file" / "sub", util::system_clock());
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().text(), "error communicating with database: Not a directory (os error 20)");

  std::filesystem::create_directories(dir / "d" / "tembrel.db");
  auto r3 = open_database_in(dir / "d", util::system_clock());
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().text(), "error returned from database: (code: 14) unable to open database file");
}

int file_mode_of(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// The folder and the store's files are private, also when they were there before with wider modes.
TEST(OpenDatabase, StoreFolderAndFilesArePrivate) {
  struct Case {
    const char* name;
    bool existed;
  };
  for (const Case c : {Case{"new", false}, Case{"existing, wider modes", true}}) {
    TempDir dir;
    const auto folder = dir / "io.tembrel.app";
    if (c.existed) {
      { ASSERT_TRUE(open_database_in(folder, util::system_clock())); }
      ::chmod(folder.c_str(), 0755);
      for (const char* f : {"tembrel.db", "tembrel.db-wal", "tembrel.db-shm"}) ::chmod((folder / f).c_str(), 0644);
    }
    auto pool = open_database_in(folder, util::system_clock());
    ASSERT_TRUE(pool) << c.name;
    EXPECT_EQ(file_mode_of(folder), 0700) << c.name;
    for (const char* f : {"tembrel.db", "tembrel.db-wal", "tembrel.db-shm"})
      EXPECT_EQ(file_mode_of(folder / f), 0600) << c.name << " " << f;
  }
}

// Another program's database (tables but no migration record) is refused and left as it was;
// so is a store file the program may not write, instead of being opened read-only.
TEST(OpenDatabase, RefusesAnotherProgramsDatabaseAndAReadOnlyStoreUnchanged) {
  {
    TempDir dir;
    raw_exec(dir / "tembrel.db", "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes (body) VALUES ('x');");
    const std::string before = file_bytes(dir / "tembrel.db");
    auto pool = open_database_in(dir.path(), util::system_clock());
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().text(),
              "tembrel.db holds tables of another program and no migration record; it was left unchanged");
    EXPECT_EQ(file_bytes(dir / "tembrel.db"), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "tembrel.db-wal"));
  }
  {
    // An empty file, as a crash right after creating it leaves, is a new store.
    TempDir dir;
    { std::ofstream(dir / "tembrel.db"); }
    EXPECT_TRUE(open_database_in(dir.path(), util::system_clock()));
  }
  if (::geteuid() != 0) {
    TempDir dir;
    { ASSERT_TRUE(open_database_in(dir.path(), util::system_clock())); }
    ::chmod((dir / "tembrel.db").c_str(), 0444);
    const std::string before = file_bytes(dir / "tembrel.db");
    auto pool = open_database_in(dir.path(), util::system_clock());
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().text(), "error returned from database: (code: 8) attempt to write a readonly database");
    EXPECT_EQ(file_bytes(dir / "tembrel.db"), before);
  }
}

// A clock whose monotonic reading jumps a minute at every look: any wait on it runs out at once.
class RacingClock final : public util::Clock {
 public:
  util::UtcTime now_utc() const override { return util::UtcTime{std::chrono::seconds{1'700'000'000}}; }
  util::MonoTime now_mono() const override { return util::MonoTime{std::chrono::minutes{++looks_}}; }
  util::BootTime now_boot() const override { return util::BootTime{std::chrono::minutes{looks_}}; }

 private:
  mutable std::atomic<std::int64_t> looks_{0};
};

// A store that opens but has a damaged page is refused at the start, before anything writes to
// it, and left as it was; a check that would take too long lets the store open unchecked. Damage
// found later, by a statement, is told once.
TEST(OpenDatabase, RefusesAStoreWithADamagedPageUnchangedAndTellsOfLaterDamageOnce) {
  TempDir dir;
  const auto file = dir / "tembrel.db";
  {
    auto pool = open_database_in(dir.path(), util::system_clock());
    ASSERT_TRUE(pool);
    for (int i = 0; i < 40; ++i) insert(**pool, SlotRow{}.project_id("p").started_at("2024-03-05T10:00:00Z"));
  }
  ASSERT_TRUE(tembrel::testing::damage_table(file, "time_slots"));
  const std::string before = file_bytes(file);
  auto refused = open_database_in(dir.path(), util::system_clock());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().text().starts_with("error returned from database: (code: 11) database disk image is malformed"))
      << refused.error().text();
  EXPECT_EQ(file_bytes(file), before);

  {
    TempDir other;
    ASSERT_TRUE(open_database_in(other.path(), util::system_clock()));
    log::LogCapture logs;
    auto unchecked = open_database_in(other.path(), std::make_shared<RacingClock>());
    EXPECT_TRUE(unchecked) << unchecked.error().text();
    EXPECT_TRUE(logs.contains("[db] the integrity check of the store took over 5s — opened unchecked"));
  }

  auto pool = Pool::connect(ConnectOptions{file}, {}, util::system_clock());
  ASSERT_TRUE(pool);
  std::vector<std::string> told;
  (*pool)->on_damage([&](const Error& e) { told.push_back(e.text()); });
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(db::testing::fetch_all(**pool, "SELECT * FROM time_slots"));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].starts_with("error returned from database: (code: 11)")) << told[0];
}

// --- upgrades from stores built by the first N migrations ---

std::shared_ptr<Pool> store_at(const TempDir& dir, std::int64_t last_version) {
  auto pool = Pool::connect(ConnectOptions{dir / "tembrel.db"}, {}, util::system_clock());
  EXPECT_TRUE(pool);
  std::vector<Migration> first;
  for (const auto& m : embedded_migrations())
    if (m.version <= last_version) first.push_back(m);
  auto r = run_migrations(**pool, first);
  EXPECT_TRUE(r) << r.error().text();
  return *pool;
}

void exec(Pool& p, const std::string& sql) {
  auto c = p.acquire();
  ASSERT_TRUE(c);
  auto r = (*c)->execute_script(sql);
  ASSERT_TRUE(r) << r.error().text() << "\n" << sql;
}

std::vector<std::string> dump(Pool& p, const std::string& sql) {
  auto rows = db::testing::fetch_all(p, sql);
  EXPECT_TRUE(rows) << rows.error().text();
  std::vector<std::string> out;
  for (auto& r : *rows) {
    std::string line;
    for (auto& v : r) line += (line.empty() ? "" : "|") + text_of(v);
    out.push_back(line);
  }
  return out;
}

class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(Upgrade, FromVersion10KeepsEveryRowAndItsLinks) {
  ScopedTz tz("America/New_York");
  TempDir dir;
  {
    auto p = store_at(dir, 10);
    exec(*p,
         "INSERT INTO users (id, remote_id, email, name, avatar, role, access_token, refresh_token, created_at, org_id, org_name)"
         " VALUES (1, 'u-1', 'a@x', 'Ann', NULL, 'USER', 'acc', 'ref', '2024-01-01T00:00:00Z', 'org-1', 'Org');"
         "INSERT INTO projects (id, remote_id, name, is_active, created_at) VALUES (5, 'p-1', 'Proj', 1, '2024-01-01T00:00:00Z');");
    insert(*p, SlotRow{}
                   .id(3)
                   .project_id("p-1")
                   .started_at("2024-03-05T02:00:00Z")
                   .ended_at("2024-03-05T02:10:00Z")
                   .duration_secs(600)
                   .activity_percent(50)
                   .synced(SyncState::Synced)
                   .remote_id("r-3")
                   .sync_attempts(2));
    insert(*p, ScreenshotRow{}.id(8).time_slot_id(3).file_path("/s.jpg").taken_at("2024-03-05T02:05:00Z").sync_attempts(1));
    insert(*p, UsageRow{}
                   .id(9)
                   .time_slot_id(3)
                   .app_name("ed")
                   .window_title("w")
                   .duration_secs(60)
                   .started_at("2024-03-05T02:01:00Z"));
  }
  auto pool = open_database_in(dir.path(), util::system_clock());
  ASSERT_TRUE(pool) << pool.error().text();
  Pool& p = **pool;
  EXPECT_EQ(dump(p, "SELECT id, remote_id, access_token, org_id, is_active, last_used_at FROM users"),
            std::vector<std::string>{"1|u-1|acc|org-1|1|2024-01-01T00:00:00Z"});
  EXPECT_EQ(dump(p, "SELECT id, user_id, remote_id, name FROM projects"), std::vector<std::string>{"5|1|p-1|Proj"});
  // The local date comes from SQLite's local time: 02:00 UTC is the evening before in New York.
  EXPECT_EQ(dump(p, "SELECT id, project_id, duration_secs, synced, remote_id, sync_attempts, started_at_local_date, profile_id,"
                    " time_type, is_break FROM time_slots"),
            std::vector<std::string>{"3|p-1|600|1|r-3|2|2024-03-04|1|WORK|0"});
  EXPECT_EQ(dump(p, "SELECT id, time_slot_id, file_path, sync_attempts FROM screenshots"),
            std::vector<std::string>{"8|3|/s.jpg|1"});
  EXPECT_EQ(dump(p, "SELECT id, time_slot_id, app_name, sync_attempts FROM app_usage"), std::vector<std::string>{"9|3|ed|0"});
  EXPECT_EQ(scalar(p, "SELECT COUNT(*) FROM _schema_migrations"), 30);
}

TEST(Upgrade, FromVersion10KeepsUsageAndScreenshotsOfSlotsDeletedBeforeTheCascade) {
  // Before version 11 nothing removed a deleted slot's usage rows; the rebuild must not choke on them.
  TempDir dir;
  {
    auto p = store_at(dir, 10);
    auto c = p->acquire();
    ASSERT_TRUE(c);
    insert(**c, UsageRow{}.id(1).time_slot_id(77).app_name("a").window_title("w").started_at("t"));
    ASSERT_TRUE((*c)->execute_script("PRAGMA foreign_keys = OFF;"));
    insert(**c, ScreenshotRow{}.id(2).time_slot_id(77).file_path("/x.jpg").taken_at("t"));
    ASSERT_TRUE((*c)->execute_script("PRAGMA foreign_keys = ON;"));
  }
  auto pool = open_database_in(dir.path(), util::system_clock());
  ASSERT_TRUE(pool) << pool.error().text();
  EXPECT_EQ(dump(**pool, "SELECT id, time_slot_id FROM app_usage"), std::vector<std::string>{"1|77"});
  EXPECT_EQ(dump(**pool, "SELECT id, time_slot_id FROM screenshots"), std::vector<std::string>{"2|77"});
  EXPECT_EQ(scalar(**pool, "PRAGMA foreign_keys"), 1);
}

TEST(Upgrade, FromVersion21CollapsesSeveralLastProjectKeysInsteadOfRefusingTheStore) {
  struct Case {
    std::string name;
    std::string prefs;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"active user's own key wins",
       "INSERT INTO preferences (key, value) VALUES ('last_project_id:u-3', 'p-own');"
       "INSERT INTO preferences (key, value) VALUES ('last_project_id:u-1', 'p-old');"
       "INSERT INTO preferences (key, value) VALUES ('theme', 'dark');",
       {"3|last_project_id|p-own", "3|theme|dark"}},
      {"else the newest row",
       "INSERT INTO preferences (key, value) VALUES ('last_project_id:u-1', 'p-first');"
       "INSERT INTO preferences (key, value) VALUES ('last_project_id:u-2', 'p-newest');",
       {"3|last_project_id|p-newest"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    {
      auto p = store_at(dir, 21);
      exec(*p,
           "INSERT INTO users (id, remote_id, email, name, access_token, refresh_token, created_at) VALUES"
           " (1, 'u-1', 'a', 'A', '', '', '2024-01-01'), (2, 'u-2', 'b', 'B', '', '', '2024-01-02'),"
           " (3, 'u-3', 'c', 'C', '', '', '2024-01-03');"
           "INSERT INTO projects (id, remote_id, name, created_at) VALUES (1, 'p-1', 'P', '2024-01-01');" + c.prefs);
    }
    auto pool = open_database_in(dir.path(), util::system_clock());
    ASSERT_TRUE(pool) << c.name << ": " << pool.error().text();
    EXPECT_EQ(dump(**pool, "SELECT user_id, key, value FROM preferences ORDER BY key"), c.expected) << c.name;
    EXPECT_EQ(dump(**pool, "SELECT id, is_active FROM users ORDER BY id"), (std::vector<std::string>{"1|0", "2|0", "3|1"}));
    EXPECT_EQ(dump(**pool, "SELECT user_id, remote_id FROM projects"), std::vector<std::string>{"3|p-1"});
  }
}

TEST(Upgrade, FromVersion21WithoutProfilesGivesNullOwners) {
  TempDir dir;
  {
    auto p = store_at(dir, 21);
    exec(*p,
         "INSERT INTO projects (id, remote_id, name, created_at) VALUES (1, 'p-1', 'P', '2024-01-01');"
         "INSERT INTO preferences (key, value) VALUES ('last_project_id:x', 'p-1'), ('last_project_id:y', 'p-2');");
    insert(*p, SlotRow{}.id(1).project_id("p-1").started_at("2024-01-01T00:00:00Z"));
  }
  auto pool = open_database_in(dir.path(), util::system_clock());
  ASSERT_TRUE(pool) << pool.error().text();
  EXPECT_EQ(dump(**pool, "SELECT user_id, remote_id FROM projects"), std::vector<std::string>{"NULL|p-1"});
  EXPECT_EQ(dump(**pool, "SELECT user_id, key FROM preferences ORDER BY value"),
            (std::vector<std::string>{"NULL|last_project_id", "NULL|last_project_id"}));
  EXPECT_EQ(dump(**pool, "SELECT id, profile_id FROM time_slots"), std::vector<std::string>{"1|0"});
}

TEST(Upgrade, FromVersion23KeepsTheChildrenOfEverySlotThroughTheRebuild) {
  TempDir dir;
  {
    auto p = store_at(dir, 23);
    exec(*p,
         "INSERT INTO users (id, remote_id, email, name, access_token, refresh_token, created_at, org_id, is_active) VALUES"
         " (1, 'u-1', 'a', 'A', '', '', '2024-01-01', 'org-1', 1), (2, 'u-2', 'b', 'B', '', '', '2024-01-02', NULL, 0);"
         "INSERT INTO tracking_settings_cache (user_id, settings_json, fetched_at) VALUES (1, '{}', 't1'), (2, '{}', 't2');"
         "INSERT INTO projects (id, user_id, remote_id, name, created_at, org_id) VALUES (4, 1, 'p', 'P', 't', 'org-1');"
         "INSERT INTO preferences (user_id, key, value) VALUES (1, 'last_project_id', 'p');");
    const auto slot = SlotRow{}.project_id("p").started_at_local_date("2024-01-01").profile_id(1).user_remote_id("u-1");
    insert(*p, SlotRow(slot)
                   .id(10)
                   .started_at("2024-01-01T00:00:00Z")
                   .ended_at("2024-01-01T00:10:00Z")
                   .duration_secs(600)
                   .client_id("c-10"));
    insert(*p, SlotRow(slot).id(11).started_at("2024-01-01T00:10:00Z").synced(SyncState::Stub).client_id("c-11").is_break(1));
    insert(*p, UsageRow{}.id(1).time_slot_id(10).app_name("a").window_title("w").started_at("t"));
    insert(*p, UsageRow{}.id(2).time_slot_id(11).app_name("b").window_title("w").started_at("t"));
    insert(*p, ScreenshotRow{}.id(1).time_slot_id(10).file_path("/a").taken_at("t"));
    insert(*p, ScreenshotRow{}.id(2).time_slot_id(11).file_path("/b").taken_at("t"));
    insert(*p, IdlePeriodRow{}.id(1).time_slot_id(10).started_at("s").ended_at("e").duration_secs(30));
  }
  auto pool = open_database_in(dir.path(), util::system_clock());
  ASSERT_TRUE(pool) << pool.error().text();
  Pool& p = **pool;
  EXPECT_EQ(dump(p, "SELECT id, client_id, ended_at, synced, is_break, profile_id FROM time_slots ORDER BY id"),
            (std::vector<std::string>{"10|c-10|2024-01-01T00:10:00Z|0|0|1", "11|c-11|NULL|2|1|1"}));
  EXPECT_EQ(dump(p, "SELECT id, time_slot_id FROM app_usage ORDER BY id"), (std::vector<std::string>{"1|10", "2|11"}));
  EXPECT_EQ(dump(p, "SELECT id, time_slot_id FROM screenshots ORDER BY id"), (std::vector<std::string>{"1|10", "2|11"}));
  EXPECT_EQ(dump(p, "SELECT id, time_slot_id, duration_secs FROM idle_periods"), std::vector<std::string>{"1|10|30"});
  EXPECT_EQ(dump(p, "SELECT id, user_id, remote_id, org_id FROM projects"), std::vector<std::string>{"4|1|p|org-1"});
  EXPECT_EQ(dump(p, "SELECT user_id, key, value FROM preferences"), std::vector<std::string>{"1|last_project_id|p"});
  // The cache keeps the profile with an organisation, under that organisation.
  EXPECT_EQ(dump(p, "SELECT user_id, org_id, fetched_at FROM tracking_settings_cache"), std::vector<std::string>{"1|org-1|t1"});
  // Enforcement is back on for the connections that follow, and the cascade still works.
  EXPECT_EQ(scalar(p, "PRAGMA foreign_keys"), 1);
  ASSERT_TRUE(p.execute("DELETE FROM time_slots WHERE id = 10"));
  EXPECT_EQ(scalar(p, "SELECT COUNT(*) FROM app_usage"), 1);
  EXPECT_EQ(scalar(p, "SELECT COUNT(*) FROM idle_periods"), 0);
}

TEST(Upgrade, FromVersion23AssignsSlotsToTheActiveOrLowestProfile) {
  // Version 23 itself fills profile_id; check its three fall-backs from a store at 22.
  struct Case {
    std::string users;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO users (id, remote_id, email, name, access_token, refresh_token, created_at, is_active) VALUES"
       " (4, 'a', 'a', 'a', '', '', 'c', 0), (7, 'b', 'b', 'b', '', '', 'c', 1);",
       7},
      {"INSERT INTO users (id, remote_id, email, name, access_token, refresh_token, created_at, is_active) VALUES"
       " (4, 'a', 'a', 'a', '', '', 'c', 0), (7, 'b', 'b', 'b', '', '', 'c', 0);",
       4},
      {"", 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    {
      auto p = store_at(dir, 22);
      if (!c.users.empty()) exec(*p, c.users);
      insert(*p, SlotRow{}.project_id("p").started_at("t"));
    }
    auto pool = open_database_in(dir.path(), util::system_clock());
    ASSERT_TRUE(pool) << pool.error().text();
    EXPECT_EQ(scalar(**pool, "SELECT profile_id FROM time_slots"), c.expected) << c.users;
  }
}

// --- busy retry and checkpoint ---

TEST(BusyRetry, RetriesABusyWriteTwiceThenGivesUp) {
  TempDir dir;
  auto pool = open_database_in(dir.path(), util::system_clock());
  ASSERT_TRUE(pool);
  // Another connection holds the write lock for the whole test.
  auto holder = Connection::open(ConnectOptions{dir / "tembrel.db"});
  ASSERT_TRUE(holder);
  ASSERT_TRUE((*holder)->execute_script("BEGIN IMMEDIATE"));

  ConnectOptions quick{dir / "tembrel.db"};
  quick.busy_timeout_ms = 10;
  auto writer = Connection::open(quick);
  ASSERT_TRUE(writer);

  log::LogCapture logs;
  std::vector<long> waits;
  int runs = 0;
  auto r = with_busy_retry(
      [&]() -> std::expected<std::int64_t, Error> {
        ++runs;
        return (*writer)->execute("INSERT INTO notes (client_note_id, profile_id, project_id, content, created_at) VALUES (?, 1, 'p', 'c', 't')",
                                  {std::string("n-1")});
      },
      [&](std::chrono::milliseconds d) { waits.push_back(static_cast<long>(d.count())); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "error returned from database: (code: 5) database is locked");
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(waits, (std::vector<long>{100, 200}));
  EXPECT_EQ(logs.messages("tembrel_lib::db"),
            (std::vector<std::string>{"Database busy, retrying in 100 ms (attempt 1)",
                                      "Database busy, retrying in 200 ms (attempt 2)"}));
  auto records = logs.records();
  for (const auto& rec : records) {
    if (rec.target == "tembrel_lib::db") {
      EXPECT_EQ(rec.level, log::Level::Warn);
    }
  }

  // Once the lock is gone the retried write goes through.
  ASSERT_TRUE((*holder)->execute_script("COMMIT"));
  runs = 0;
  int failures_left = 1;
  auto ok = with_busy_retry(
      [&]() -> std::expected<std::int64_t, Error> {
        ++runs;
        if (failures_left-- > 0) return std::unexpected(Error::database(5, "database is locked"));
        return (*writer)->execute("INSERT INTO notes (client_note_id, profile_id, project_id, content, created_at) VALUES ('n-2', 1, 'p', 'c', 't')");
      },
      [](std::chrono::milliseconds) {});
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(runs, 2);
}

TEST(BusyRetry, OtherErrorsAreReturnedAtOnceWithoutALog) {
  TempDir dir;
  auto pool = open_database_in(dir.path(), util::system_clock());
  ASSERT_TRUE(pool);
  ASSERT_TRUE((*pool)->execute("INSERT INTO notes (client_note_id, profile_id, project_id, content, created_at) VALUES ('n', 1, 'p', 'c', 't')"));
  log::LogCapture logs;
  int runs = 0;
  auto r = with_busy_retry(
      [&] {
        ++runs;
        return (*pool)->execute("INSERT INTO notes (client_note_id, profile_id, project_id, content, created_at) VALUES ('n', 1, 'p', 'c', 't')");
      },
      [](std::chrono::milliseconds) { ADD_FAILURE() << "slept"; });
  ASSERT_FALSE(r);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(r.error().code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_TRUE(logs.messages("tembrel_lib::db").empty());
}

TEST(Checkpoint, TruncatesTheLogAndSaysSo) {
  TempDir dir;
  auto pool = open_database_in(dir.path(), util::system_clock());
  ASSERT_TRUE(pool);
  for (int i = 0; i < 50; ++i) insert(**pool, SlotRow{}.project_id("p").started_at("t"));
  EXPECT_GT(std::filesystem::file_size(dir / "tembrel.db-wal"), 0u);
  log::LogCapture logs;
  ASSERT_TRUE(checkpoint_wal(**pool));
  EXPECT_EQ(std::filesystem::file_size(dir / "tembrel.db-wal"), 0u);
  EXPECT_EQ(logs.messages("tembrel_lib::db"), std::vector<std::string>{"[db] WAL checkpoint executed"});
}

// --- the pool ---

TEST(Pool, WaitsInOrderAndTimesOut) {
  TempDir dir;
  PoolOptions o;
  o.max_connections = 1;
  o.acquire_timeout = std::chrono::milliseconds{50};
  auto pool = Pool::connect(ConnectOptions{dir / "t.db"}, o, util::system_clock());
  ASSERT_TRUE(pool);
  auto held = (*pool)->acquire();
  ASSERT_TRUE(held);
  auto waited = (*pool)->acquire();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().text(), "pool timed out while waiting for an open connection");

  // Waiters are served in arrival order once the connection comes back.
  PoolOptions slow = o;
  slow.acquire_timeout = std::chrono::seconds{10};
  auto pool2 = Pool::connect(ConnectOptions{dir / "t2.db"}, slow, util::system_clock());
  auto first = (*pool2)->acquire();
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      auto c = (*pool2)->acquire();
      std::lock_guard l(mu);
      order.push_back(i);
    });
    // Each thread queues before the next one starts.
    EXPECT_TRUE(tembrel::testing::wait_for(
        [&] { return (*pool2)->waiting_count() >= static_cast<std::size_t>(i + 1); }, std::chrono::seconds{10},
        std::chrono::milliseconds{1}));
  }
  { auto drop = std::move(*first); }
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Pool, ManyThreadsShareItWithoutLosingWrites) {
  TempDir dir;
  auto pool = open_database_in(dir.path(), util::system_clock());
  ASSERT_TRUE(pool);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto c = (*pool)->acquire();
        if (!c) {
          ++failures;
          continue;
        }
        auto tx = Transaction::begin(**c, true);
        bool inserted = true;
        try {
          insert(**c, SlotRow{}.project_id("p").started_at("t").client_id(std::to_string(t) + "-" + std::to_string(i)));
        } catch (const std::exception&) {
          inserted = false;
        }
        if (!tx || !inserted || !tx->commit()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(scalar(**pool, "SELECT COUNT(DISTINCT client_id) FROM time_slots"), 400);
  EXPECT_LE((*pool)->size(), 10u);
}

TEST(Pool, ClosesIdleAndOldConnectionsByTheClock) {
  TempDir dir;
  auto clock = std::make_shared<util::ManualClock>();
  auto pool = Pool::connect(ConnectOptions{dir / "t.db"}, PoolOptions{}, clock);
  ASSERT_TRUE(pool);
  Pool& p = **pool;
  ASSERT_TRUE(p.execute("CREATE TEMP TABLE marker (x)"));  // lives only on that connection
  clock->advance(std::chrono::seconds{599});
  ASSERT_TRUE(p.execute("INSERT INTO marker VALUES (1)"));  // same connection: not idle long enough
  clock->advance(std::chrono::seconds{600});
  auto r = p.execute("INSERT INTO marker VALUES (1)");
  ASSERT_FALSE(r);  // a fresh connection has no temp table
  EXPECT_EQ(p.size(), 1u);
}

}  // namespace
}  // namespace tembrel::db
