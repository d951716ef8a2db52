#pragma once
// Rows of the slot tables (time_slots, app_usage, screenshots, idle_periods), of notes and of users,
// as tests write them: a test names only the columns it cares about, e.g.
//   insert(pool, SlotRow{}.project_id("p").ended_at("2024-03-05T10:10:00Z").synced(SyncState::Stub));
// Every other column holds what the schema gives a row that leaves it out (a users row looks signed
// in). Each table is written with the one column list its row type holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/models/sync_state.hpp"
#include "db/pool.hpp"

namespace tembrel::testing {

using db::models::SyncState;

// A time text SQLite makes from its own clock as the row goes in, strftime(format, 'now', modifier):
// for rows the code under test compares with SQLite's 'now' in its own statements.
struct SqliteNow {
  std::string modifier;  // "-20 minutes"; empty: now itself
  std::string format = "%Y-%m-%dT%H:%M:%SZ";
  bool operator==(const SqliteNow&) const = default;
};
inline SqliteNow sqlite_now(std::string modifier, std::string format = "%Y-%m-%dT%H:%M:%SZ") {
  return {std::move(modifier), std::move(format)};
}
// Today's local date as SQLite sees it: date('now', 'localtime').
inline SqliteNow sqlite_local_today() { return {"localtime", "%Y-%m-%d"}; }

// A column's value: bound as it is, or made by SQLite as the row goes in.
using Cell = std::variant<db::Value, SqliteNow>;
struct Column {
  std::string_view name;
  Cell value;
  bool dropped = false;  // a column only older schema versions have
};

// The columns of one table's row in the order of its column list, each with its default until set.
// The row types add no data of their own, so rows of several tables can share one list as StoreRows.
class StoreRow {
 public:
  std::string_view table() const { return table_; }
  const std::vector<Column>& columns() const { return columns_; }
  const Cell& operator[](std::string_view column) const;
  // A column's value as text; throws when it holds none.
  const std::string& text(std::string_view column) const;
  // Whether the column still holds its default.
  bool is_default(std::size_t index) const;

 protected:
  StoreRow(std::string_view table, const std::vector<Column>& defaults);
  void set(std::string_view column, Cell value);

 private:
  std::string_view table_;
  const std::vector<Column>* defaults_;
  std::vector<Column> columns_;
};

// The setters of a row type: each sets one column and hands the row back for the next.
template <class Row>
class RowOf : public StoreRow {
 protected:
  using StoreRow::StoreRow;
  Row& put(std::string_view column, db::Value v) {
    set(column, std::move(v));
    return static_cast<Row&>(*this);
  }
  Row& put(std::string_view column, SqliteNow v) {
    set(column, std::move(v));
    return static_cast<Row&>(*this);
  }
};

class SlotRow : public RowOf<SlotRow> {
 public:
  SlotRow();
  SlotRow& id(std::int64_t v) { return put("id", v); }
  SlotRow& project_id(std::string v) { return put("project_id", std::move(v)); }
  SlotRow& started_at(std::string v) { return put("started_at", std::move(v)); }
  SlotRow& started_at(SqliteNow v) { return put("started_at", std::move(v)); }
  SlotRow& ended_at(std::optional<std::string> v) { return put("ended_at", db::opt(v)); }
  SlotRow& ended_at(SqliteNow v) { return put("ended_at", std::move(v)); }
  SlotRow& duration_secs(std::int64_t v) { return put("duration_secs", v); }
  SlotRow& activity_percent(std::int64_t v) { return put("activity_percent", v); }
  SlotRow& synced(std::int64_t v) { return put("synced", v); }
  SlotRow& synced(SyncState v) { return put("synced", static_cast<std::int64_t>(v)); }
  SlotRow& remote_id(std::optional<std::string> v) { return put("remote_id", db::opt(v)); }
  SlotRow& sync_attempts(std::int64_t v) { return put("sync_attempts", v); }
  SlotRow& client_id(std::optional<std::string> v) { return put("client_id", db::opt(v)); }
  SlotRow& started_at_local_date(std::optional<std::string> v) { return put("started_at_local_date", db::opt(v)); }
  SlotRow& started_at_local_date(SqliteNow v) { return put("started_at_local_date", std::move(v)); }
  SlotRow& is_break(std::int64_t v) { return put("is_break", v); }
  SlotRow& profile_id(std::int64_t v) { return put("profile_id", v); }
  SlotRow& time_type(std::string v) { return put("time_type", std::move(v)); }
  SlotRow& tracked_secs(std::int64_t v) { return put("tracked_secs", v); }
  SlotRow& closed_reason(std::optional<std::string> v) { return put("closed_reason", db::opt(v)); }
  SlotRow& keyboard_percent(std::int64_t v) { return put("keyboard_percent", v); }
  SlotRow& mouse_percent(std::int64_t v) { return put("mouse_percent", v); }
  SlotRow& network_public_ip(std::optional<std::string> v) { return put("network_public_ip", db::opt(v)); }
  SlotRow& network_gateway_mac(std::optional<std::string> v) { return put("network_gateway_mac", db::opt(v)); }
  SlotRow& network_unavailability_reason(std::optional<std::string> v) {
    return put("network_unavailability_reason", db::opt(v));
  }
  // A column of schema versions 21 to 23 only, for stores migrated in tests.
  SlotRow& user_remote_id(std::string v) { return put("user_remote_id", std::move(v)); }
};

class UsageRow : public RowOf<UsageRow> {
 public:
  UsageRow();
  UsageRow& id(std::int64_t v) { return put("id", v); }
  UsageRow& time_slot_id(std::int64_t v) { return put("time_slot_id", v); }
  UsageRow& app_name(std::string v) { return put("app_name", std::move(v)); }
  UsageRow& window_title(std::string v) { return put("window_title", std::move(v)); }
  UsageRow& url(std::optional<std::string> v) { return put("url", db::opt(v)); }
  UsageRow& duration_secs(std::int64_t v) { return put("duration_secs", v); }
  UsageRow& started_at(std::string v) { return put("started_at", std::move(v)); }
  UsageRow& synced(std::int64_t v) { return put("synced", v); }
  UsageRow& synced(SyncState v) { return put("synced", static_cast<std::int64_t>(v)); }
  UsageRow& sync_attempts(std::int64_t v) { return put("sync_attempts", v); }
};

class ScreenshotRow : public RowOf<ScreenshotRow> {
 public:
  ScreenshotRow();
  ScreenshotRow& id(std::int64_t v) { return put("id", v); }
  ScreenshotRow& time_slot_id(std::int64_t v) { return put("time_slot_id", v); }
  ScreenshotRow& file_path(std::string v) { return put("file_path", std::move(v)); }
  ScreenshotRow& taken_at(std::string v) { return put("taken_at", std::move(v)); }
  ScreenshotRow& taken_at(SqliteNow v) { return put("taken_at", std::move(v)); }
  ScreenshotRow& synced(std::int64_t v) { return put("synced", v); }
  ScreenshotRow& synced(SyncState v) { return put("synced", static_cast<std::int64_t>(v)); }
  ScreenshotRow& sync_attempts(std::int64_t v) { return put("sync_attempts", v); }
  ScreenshotRow& client_screenshot_id(std::optional<std::string> v) { return put("client_screenshot_id", db::opt(v)); }
};

class IdlePeriodRow : public RowOf<IdlePeriodRow> {
 public:
  IdlePeriodRow();
  IdlePeriodRow& id(std::int64_t v) { return put("id", v); }
  IdlePeriodRow& time_slot_id(std::int64_t v) { return put("time_slot_id", v); }
  IdlePeriodRow& started_at(std::string v) { return put("started_at", std::move(v)); }
  IdlePeriodRow& started_at(SqliteNow v) { return put("started_at", std::move(v)); }
  IdlePeriodRow& ended_at(std::string v) { return put("ended_at", std::move(v)); }
  IdlePeriodRow& ended_at(SqliteNow v) { return put("ended_at", std::move(v)); }
  IdlePeriodRow& duration_secs(std::int64_t v) { return put("duration_secs", v); }
  IdlePeriodRow& synced(std::int64_t v) { return put("synced", v); }
  IdlePeriodRow& synced(SyncState v) { return put("synced", static_cast<std::int64_t>(v)); }
  IdlePeriodRow& sync_attempts(std::int64_t v) { return put("sync_attempts", v); }
  IdlePeriodRow& client_idle_id(std::optional<std::string> v) { return put("client_idle_id", db::opt(v)); }
};

class NoteRow : public RowOf<NoteRow> {
 public:
  NoteRow();  // a client note id of its own
  NoteRow& client_note_id(std::string v) { return put("client_note_id", std::move(v)); }
  NoteRow& profile_id(std::int64_t v) { return put("profile_id", v); }
  NoteRow& project_id(std::string v) { return put("project_id", std::move(v)); }
  NoteRow& content(std::string v) { return put("content", std::move(v)); }
  NoteRow& created_at(std::string v) { return put("created_at", std::move(v)); }
  NoteRow& synced(std::int64_t v) { return put("synced", v); }
  NoteRow& synced(SyncState v) { return put("synced", static_cast<std::int64_t>(v)); }
  NoteRow& sync_attempts(std::int64_t v) { return put("sync_attempts", v); }
  NoteRow& remote_id(std::optional<std::string> v) { return put("remote_id", db::opt(v)); }
};

// A users row; by default an active profile as a sign-in leaves it (tokens in the token file, the
// row's token columns blank).
class ProfileRow : public RowOf<ProfileRow> {
 public:
  ProfileRow();
  ProfileRow& id(std::int64_t v) { return put("id", v); }
  ProfileRow& remote_id(std::string v) { return put("remote_id", std::move(v)); }
  ProfileRow& email(std::string v) { return put("email", std::move(v)); }
  ProfileRow& name(std::string v) { return put("name", std::move(v)); }
  ProfileRow& created_at(std::string v) { return put("created_at", std::move(v)); }
  ProfileRow& org_id(std::optional<std::string> v) { return put("org_id", db::opt(v)); }
  ProfileRow& org_name(std::optional<std::string> v) { return put("org_name", db::opt(v)); }
  ProfileRow& member_id(std::optional<std::string> v) { return put("member_id", db::opt(v)); }
  ProfileRow& is_active(std::int64_t v) { return put("is_active", v); }
  ProfileRow& last_used_at(std::optional<std::string> v) { return put("last_used_at", db::opt(v)); }
};

// Writes the row and returns its id; throws with SQLite's error when the store refuses it. On a store
// at another schema version the columns it does not have are left out; a row that sets one of them
// is refused.
std::int64_t insert(db::Connection& connection, const StoreRow& row);
std::int64_t insert(db::Pool& pool, const StoreRow& row);
// Many rows in one transaction; their ids.
std::vector<std::int64_t> insert_all(db::Pool& pool, const std::vector<const StoreRow*>& rows);
template <class Row>
std::vector<std::int64_t> insert_all(db::Pool& pool, const std::vector<Row>& rows) {
  std::vector<const StoreRow*> all;
  for (const auto& r : rows) all.push_back(&r);
  return insert_all(pool, all);
}

// The insert of one table prepared once on a connection, for many rows (figures).
class RowWriter {
 public:
  RowWriter(db::Connection& connection, const StoreRow& shape);
  std::int64_t insert(const StoreRow& row);

 private:
  db::Connection& connection_;
  std::string table_;
  std::vector<std::size_t> present_;  // indexes of the row's columns the table has
  std::optional<db::Statement> statement_;
};

}  // namespace tembrel::testing
