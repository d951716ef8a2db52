#include "support/store_rows.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "db/testing/raw_rows.hpp"

namespace tembrel::testing {
namespace {

using db::Null;
using db::Value;

Value text(const char* s) { return Value(std::string(s)); }
Value number(std::int64_t n) { return Value(n); }

// Each table's one column list, with the value a row that leaves the column out gets from the
// schema; for the required columns without a schema default, a plausible value.
const std::vector<Column>& slot_columns() {
  static const std::vector<Column> columns = {
      {"id", Null{}},
      {"project_id", text("project-1")},
      {"started_at", text("2024-03-05T10:00:00Z")},
      {"ended_at", Null{}},
      {"duration_secs", number(0)},
      {"activity_percent", number(0)},
      {"synced", number(0)},
      {"remote_id", Null{}},
      {"sync_attempts", number(0)},
      {"client_id", Null{}},
      {"started_at_local_date", Null{}},
      {"is_break", number(0)},
      {"profile_id", number(0)},
      {"time_type", text("WORK")},
      {"tracked_secs", number(0)},
      {"closed_reason", Null{}},
      {"keyboard_percent", number(0)},
      {"mouse_percent", number(0)},
      {"network_public_ip", Null{}},
      {"network_gateway_mac", Null{}},
      {"network_unavailability_reason", Null{}},
      {"user_remote_id", text(""), true},
  };
  return columns;
}

const std::vector<Column>& usage_columns() {
  static const std::vector<Column> columns = {
      {"id", Null{}},
      {"time_slot_id", number(1)},
      {"app_name", text("Editor")},
      {"window_title", text("notes.txt")},
      {"url", Null{}},
      {"duration_secs", number(0)},
      {"started_at", text("2024-03-05T10:00:00Z")},
      {"synced", number(0)},
      {"sync_attempts", number(0)},
  };
  return columns;
}

const std::vector<Column>& screenshot_columns() {
  static const std::vector<Column> columns = {
      {"id", Null{}},
      {"time_slot_id", number(1)},
      {"file_path", text("/nowhere/shot.jpg")},
      {"taken_at", text("2024-03-05T10:01:00+00:00")},
      {"synced", number(0)},
      {"sync_attempts", number(0)},
      {"client_screenshot_id", Null{}},
  };
  return columns;
}

const std::vector<Column>& idle_columns() {
  static const std::vector<Column> columns = {
      {"id", Null{}},
      {"time_slot_id", number(1)},
      {"started_at", text("2024-03-05T10:02:00Z")},
      {"ended_at", text("2024-03-05T10:04:00Z")},
      {"duration_secs", number(120)},
      {"synced", number(0)},
      {"sync_attempts", number(0)},
      {"client_idle_id", Null{}},
  };
  return columns;
}

const std::vector<Column>& note_columns() {
  static const std::vector<Column> columns = {
      {"id", Null{}},
      {"client_note_id", text("")},
      {"profile_id", number(1)},
      {"project_id", text("p-1")},
      {"content", text("note")},
      {"created_at", text("2024-03-05T10:00:00Z")},
      {"synced", number(0)},
      {"sync_attempts", number(0)},
      {"remote_id", Null{}},
  };
  return columns;
}

// 32 lowercase hex digits, as lower(hex(randomblob(16))) gives them.
std::string random_hex_id() {
  static std::mt19937_64 random{std::random_device{}()};
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::string out;
  for (int i = 0; i < 2; ++i) out += fmt::format("{:016x}", random());
  return out;
}

const std::vector<Column>& profile_columns() {
  static const std::vector<Column> columns = {
      {"id", Null{}},
      {"remote_id", text("user-1")},
      {"email", text("m@example.com")},
      {"name", text("Member")},
      {"avatar", Null{}},
      {"role", text("USER")},
      {"access_token", text("")},
      {"refresh_token", text("")},
      {"created_at", text("2024-01-01T00:00:00Z")},
      {"org_id", Null{}},
      {"org_name", Null{}},
      {"token_expires_at", Null{}},
      {"refresh_token_expires_at", Null{}},
      {"member_id", Null{}},
      {"is_active", number(1)},
      {"last_used_at", text("2024-01-01T00:00:00Z")},
  };
  return columns;
}

std::string describe(const db::Error& e) { return e.text(); }

// The names of the columns the table has on this connection's store.
std::vector<std::string> table_columns(db::Connection& c, std::string_view table) {
  auto rows = db::testing::fetch_all(c, "SELECT name FROM pragma_table_info(?)", {Value(std::string(table))});
  if (!rows) throw std::runtime_error("reading the columns of " + std::string(table) + ": " + describe(rows.error()));
  std::vector<std::string> out;
  for (const auto& r : *rows) out.push_back(std::get<std::string>(r[0]));
  if (out.empty()) throw std::runtime_error("the store has no table " + std::string(table));
  return out;
}

// The row's values in column order, with SQLite's own times made in one statement so that times of
// one row share one 'now'.
std::vector<Value> bound_values(db::Connection& c, const StoreRow& row, const std::vector<std::size_t>& present) {
  std::vector<Value> out;
  std::string select;
  std::vector<Value> args;
  std::vector<std::size_t> made;
  for (auto i : present) {
    const auto& cell = row.columns()[i].value;
    if (const auto* v = std::get_if<Value>(&cell)) {
      out.push_back(*v);
      continue;
    }
    const auto& now = std::get<SqliteNow>(cell);
    select += select.empty() ? "SELECT " : ", ";
    args.push_back(Value(now.format));
    if (now.modifier.empty()) {
      select += "strftime(?, 'now')";
    } else {
      select += "strftime(?, 'now', ?)";
      args.push_back(Value(now.modifier));
    }
    made.push_back(out.size());
    out.push_back(Null{});
  }
  if (made.empty()) return out;
  auto times = db::testing::fetch_optional(c, select, args);
  if (!times || !*times) throw std::runtime_error("SQLite's times for a row: " + (times ? select : describe(times.error())));
  for (std::size_t k = 0; k < made.size(); ++k) out[made[k]] = (**times)[k];
  return out;
}

}  // namespace

StoreRow::StoreRow(std::string_view table, const std::vector<Column>& defaults)
    : table_(table), defaults_(&defaults), columns_(defaults) {}

const Cell& StoreRow::operator[](std::string_view column) const {
  for (const auto& c : columns_)
    if (c.name == column) return c.value;
  throw std::logic_error(std::string(table_) + " has no column " + std::string(column));
}

const std::string& StoreRow::text(std::string_view column) const {
  const auto* v = std::get_if<Value>(&(*this)[column]);
  const auto* s = v ? std::get_if<std::string>(v) : nullptr;
  if (!s) throw std::logic_error(std::string(table_) + "." + std::string(column) + " holds no text");
  return *s;
}

bool StoreRow::is_default(std::size_t index) const { return columns_[index].value == (*defaults_)[index].value; }

void StoreRow::set(std::string_view column, Cell value) {
  for (auto& c : columns_)
    if (c.name == column) {
      c.value = std::move(value);
      return;
    }
  throw std::logic_error(std::string(table_) + " has no column " + std::string(column));
}

SlotRow::SlotRow() : RowOf("time_slots", slot_columns()) {}
UsageRow::UsageRow() : RowOf("app_usage", usage_columns()) {}
ScreenshotRow::ScreenshotRow() : RowOf("screenshots", screenshot_columns()) {}
IdlePeriodRow::IdlePeriodRow() : RowOf("idle_periods", idle_columns()) {}
ProfileRow::ProfileRow() : RowOf("users", profile_columns()) {}
NoteRow::NoteRow() : RowOf("notes", note_columns()) { client_note_id(random_hex_id()); }

RowWriter::RowWriter(db::Connection& connection, const StoreRow& shape)
    : connection_(connection), table_(shape.table()) {
  const auto prepare = [&](auto&& keep) {
    present_.clear();
    std::string names, marks;
    for (std::size_t i = 0; i < shape.columns().size(); ++i) {
      if (!keep(shape.columns()[i])) continue;
      present_.push_back(i);
      names += (names.empty() ? "" : ", ") + std::string(shape.columns()[i].name);
      marks += marks.empty() ? "?" : ", ?";
    }
    return connection.prepare("INSERT INTO " + table_ + " (" + names + ") VALUES (" + marks + ")");
  };
  // The store is at the current version unless the table says otherwise: only then are its
  // columns looked up.
  auto st = prepare([](const Column& c) { return !c.dropped; });
  if (!st) {
    const auto have = table_columns(connection, table_);
    st = prepare([&](const Column& c) { return std::find(have.begin(), have.end(), c.name) != have.end(); });
  }
  if (!st) throw std::runtime_error("preparing the insert of " + table_ + ": " + describe(st.error()));
  statement_.emplace(std::move(*st));
}

std::int64_t RowWriter::insert(const StoreRow& row) {
  if (row.table() != table_) throw std::logic_error("a " + std::string(row.table()) + " row given to the writer of " + table_);
  for (std::size_t i = 0, p = 0; i < row.columns().size(); ++i) {
    if (p < present_.size() && present_[p] == i) {
      ++p;
      continue;
    }
    if (!row.is_default(i))
      throw std::logic_error(table_ + " has no column " + std::string(row.columns()[i].name) + " at this version");
  }
  statement_->reset();
  if (auto b = statement_->bind_all(bound_values(connection_, row, present_)); !b)
    throw std::runtime_error("binding a " + table_ + " row: " + describe(b.error()));
  if (auto r = statement_->run(); !r) throw std::runtime_error("inserting a " + table_ + " row: " + describe(r.error()));
  return connection_.last_insert_rowid();
}

std::int64_t insert(db::Connection& connection, const StoreRow& row) { return RowWriter(connection, row).insert(row); }

std::int64_t insert(db::Pool& pool, const StoreRow& row) {
  auto c = pool.acquire();
  if (!c) throw std::runtime_error("no connection for a " + std::string(row.table()) + " row: " + describe(c.error()));
  return insert(**c, row);
}

std::vector<std::int64_t> insert_all(db::Pool& pool, const std::vector<const StoreRow*>& rows) {
  auto c = pool.acquire();
  if (!c) throw std::runtime_error("no connection for rows: " + describe(c.error()));
  auto tx = db::Transaction::begin(**c, true);
  if (!tx) throw std::runtime_error("no transaction for rows: " + describe(tx.error()));
  std::map<std::string_view, RowWriter> writers;
  std::vector<std::int64_t> ids;
  for (const auto* row : rows) {
    auto w = writers.find(row->table());
    if (w == writers.end()) w = writers.emplace(row->table(), RowWriter(**c, *row)).first;
    ids.push_back(w->second.insert(*row));
  }
  if (auto done = tx->commit(); !done) throw std::runtime_error("committing rows: " + describe(done.error()));
  return ids;
}

}  // namespace tembrel::testing
