#include "db/pool.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "util/log.hpp"
#include "util/result.hpp"

namespace tembrel::db {
namespace {

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}
}  // namespace

Value opt(const std::optional<std::string>& v) { return v ? Value{*v} : Value{Null{}}; }
Value opt(const std::optional<std::int64_t>& v) { return v ? Value{*v} : Value{Null{}}; }
Value opt(const std::optional<double>& v) { return v ? Value{*v} : Value{Null{}}; }

Error last_error(sqlite3* db) {
  if (!db) return Error::database(SQLITE_NOMEM, "out of memory");
  return Error::database(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

void DamageWatch::set(Notice notice) {
  std::lock_guard lock(mu_);
  notice_ = std::move(notice);
}

void DamageWatch::note(const Error& e) {
  const int primary = e.code & 0xff;
  if (e.kind != Error::Kind::Database || (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB)) return;
  Notice notice;
  {
    std::lock_guard lock(mu_);
    if (told_ || !notice_) return;
    told_ = true;
    notice = notice_;
  }
  notice(e);
}

Error Statement::failed() const {
  Error e = last_error(db_);
  if (damage_) damage_->note(e);
  return e;
}

Error Connection::failed() const {
  Error e = last_error(db_);
  if (damage_) damage_->note(e);
  return e;
}

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_), damage_(o.damage_) { o.stmt_ = nullptr; }
Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = o.stmt_;
    damage_ = o.damage_;
    o.stmt_ = nullptr;
  }
  return *this;
}
Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

std::expected<void, Error> Statement::bind(int i, const Value& v) {
  int rc = std::visit(
      [&](const auto& x) -> int {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>)
          return sqlite3_bind_null(stmt_, i);
        else if constexpr (std::is_same_v<T, std::int64_t>)
          return sqlite3_bind_int64(stmt_, i, x);
        else if constexpr (std::is_same_v<T, double>)
          return sqlite3_bind_double(stmt_, i, x);
        else if constexpr (std::is_same_v<T, std::string>)
          return sqlite3_bind_text64(stmt_, i, x.data(), x.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        else
          return sqlite3_bind_blob64(stmt_, i, x.bytes.data(), x.bytes.size(), SQLITE_TRANSIENT);
      },
      v);
  if (rc != SQLITE_OK) return std::unexpected(failed());
  return {};
}

std::expected<void, Error> Statement::bind_all(const std::vector<Value>& values) {
  sqlite3_clear_bindings(stmt_);
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto r = bind(static_cast<int>(i + 1), values[i]);
    if (!r) return r;
  }
  return {};
}

std::expected<bool, Error> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(failed());
}

std::expected<std::int64_t, Error> Statement::run() {
  for (;;) {
    auto r = TEMBREL_TRY(step());
    if (!r) break;
  }
  return sqlite3_changes64(db_);
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
std::string Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n ? n : "";
}
std::optional<int> Statement::column_index(std::string_view name) const {
  int n = column_count();
  for (int i = 0; i < n; ++i)
    if (column_name(i) == name) return i;
  return std::nullopt;
}

Value Statement::column(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt_, i);
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, i);
    case SQLITE_TEXT: {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
      return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
      return Blob{std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))};
    }
    default:
      return Null{};
  }
}

std::optional<Value> Statement::value_named(std::string_view name) const {
  auto idx = column_index(name);
  if (!idx) return std::nullopt;
  return column(*idx);
}

std::optional<Value> FetchedRow::value_named(std::string_view name) const {
  for (std::size_t i = 0; i < names_->size() && i < values_.size(); ++i)
    if ((*names_)[i] == name) return values_[i];
  return std::nullopt;
}

// ---- column reads ----

namespace {

// SQLite's type code of a value, for the texts of column errors.
int type_of(const Value& v) {
  switch (v.index()) {
    case 1:
      return SQLITE_INTEGER;
    case 2:
      return SQLITE_FLOAT;
    case 3:
      return SQLITE_TEXT;
    case 4:
      return SQLITE_BLOB;
    default:
      return SQLITE_NULL;
  }
}

Error no_such_column(std::string_view name) { return Error::column_decode(std::string(name), "no such column"); }

template <class T>
std::expected<std::optional<T>, Error> typed(const std::optional<Value>& v, std::string_view name, int want) {
  if (!v) return std::unexpected(no_such_column(name));
  const int t = type_of(*v);
  if (t == SQLITE_NULL) return std::optional<T>{};
  if (t != want)
    return std::unexpected(Error::column_decode(
        std::string(name), fmt::format("mismatched types; expected {}, found {}", type_name(want), type_name(t))));
  return std::optional<T>{std::get<T>(*v)};
}

template <class T>
std::expected<T, Error> required(std::expected<std::optional<T>, Error> r, std::string_view name, int want) {
  if (!r) return std::unexpected(r.error());
  if (!*r)
    return std::unexpected(
        Error::column_decode(std::string(name), fmt::format("unexpected null; expected {}", type_name(want))));
  return std::move(**r);
}

// The value when it holds a T, else none; fails on a missing column only.
template <class T>
std::expected<std::optional<T>, Error> if_holds(const std::optional<Value>& v, std::string_view name) {
  if (!v) return std::unexpected(no_such_column(name));
  if (const auto* x = std::get_if<T>(&*v)) return std::optional<T>{*x};
  return std::optional<T>{};
}

}  // namespace

namespace read_column {

std::expected<std::optional<std::int64_t>, Error> opt_i64(const std::optional<Value>& v, std::string_view name) {
  return typed<std::int64_t>(v, name, SQLITE_INTEGER);
}
std::expected<std::int64_t, Error> i64(const std::optional<Value>& v, std::string_view name) {
  return required(opt_i64(v, name), name, SQLITE_INTEGER);
}
std::expected<std::optional<std::string>, Error> opt_text(const std::optional<Value>& v, std::string_view name) {
  return typed<std::string>(v, name, SQLITE_TEXT);
}
std::expected<std::string, Error> text(const std::optional<Value>& v, std::string_view name) {
  return required(opt_text(v, name), name, SQLITE_TEXT);
}

std::expected<std::optional<std::int64_t>, Error> lenient_opt_i64(const std::optional<Value>& v,
                                                                  std::string_view name) {
  return if_holds<std::int64_t>(v, name);
}
std::expected<std::int64_t, Error> lenient_i64(const std::optional<Value>& v, std::string_view name) {
  if (!v) return std::unexpected(no_such_column(name));
  if (const auto* i = std::get_if<std::int64_t>(&*v)) return *i;
  if (const auto* d = std::get_if<double>(&*v)) return static_cast<std::int64_t>(*d);
  return 0;
}
std::expected<std::optional<std::string>, Error> lenient_opt_text(const std::optional<Value>& v,
                                                                  std::string_view name) {
  return if_holds<std::string>(v, name);
}
std::expected<std::string, Error> lenient_text(const std::optional<Value>& v, std::string_view name) {
  auto t = TEMBREL_TRY(if_holds<std::string>(v, name));
  return t.value_or(std::string());
}
std::expected<std::string, Error> lenient_bytes(const std::optional<Value>& v, std::string_view name) {
  if (!v) return std::unexpected(no_such_column(name));
  if (const auto* b = std::get_if<Blob>(&*v)) return b->bytes;
  if (const auto* t = std::get_if<std::string>(&*v)) return *t;
  return std::string();
}

}  // namespace read_column

// ---- Connection ----

std::expected<std::unique_ptr<Connection>, Error> Connection::open(const ConnectOptions& o) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (o.create_if_missing) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(o.file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = db ? last_error(db) : Error::database(rc, sqlite3_errstr(rc));
    if (db) sqlite3_close_v2(db);
    return std::unexpected(e);
  }
  sqlite3_extended_result_codes(db, 1);
  std::unique_ptr<Connection> c(new Connection(db));
  std::string pragmas = o.auto_vacuum.empty() ? std::string() : fmt::format("PRAGMA auto_vacuum = {};\n", o.auto_vacuum);
  pragmas += fmt::format(
      "PRAGMA busy_timeout = {};\nPRAGMA journal_mode = {};\nPRAGMA synchronous = {};\nPRAGMA foreign_keys = {};\n"
      "PRAGMA wal_autocheckpoint = {};",
      o.busy_timeout_ms, o.journal_mode, o.synchronous, o.foreign_keys ? "ON" : "OFF", o.wal_autocheckpoint);
  TEMBREL_TRY_VOID(c->execute_script(pragmas));
  return c;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

std::expected<Statement, Error> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(failed());
  if (!s) return std::unexpected(Error::database(SQLITE_MISUSE, "empty statement"));
  return Statement(db_, s, damage_);
}

std::expected<void, Error> Connection::execute_script(std::string_view sql) {
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &s, &tail);
    if (rc != SQLITE_OK) return std::unexpected(failed());
    p = tail;
    if (!s) continue;  // whitespace or a comment
    Statement st(db_, s, damage_);
    TEMBREL_TRY_VOID(st.run());
  }
  return {};
}

std::expected<std::int64_t, Error> Connection::execute(std::string_view sql, const std::vector<Value>& values) {
  auto st = TEMBREL_TRY(prepare(sql));
  TEMBREL_TRY_VOID(st.bind_all(values));
  return st.run();
}

namespace {

// Steps `st` to its end (at most `limit` rows), handing each row's values to `take`.
template <class Take>
std::expected<void, Error> each_row(Statement& st, std::size_t limit, Take take) {
  for (std::size_t n = 0; n < limit; ++n) {
    auto r = TEMBREL_TRY(st.step());
    if (!r) break;
    std::vector<Value> row;
    for (int i = 0; i < st.column_count(); ++i) row.push_back(st.column(i));
    take(std::move(row));
  }
  return {};
}

std::shared_ptr<const std::vector<std::string>> column_names(const Statement& st) {
  auto names = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < st.column_count(); ++i) names->push_back(st.column_name(i));
  return names;
}

constexpr std::size_t kAllRows = static_cast<std::size_t>(-1);

}  // namespace

std::expected<std::vector<FetchedRow>, Error> Connection::fetch_rows(std::string_view sql,
                                                                     const std::vector<Value>& values) {
  auto st = TEMBREL_TRY(prepare(sql));
  TEMBREL_TRY_VOID(st.bind_all(values));
  const auto names = column_names(st);
  std::vector<FetchedRow> rows;
  TEMBREL_TRY_VOID(each_row(st, kAllRows, [&](std::vector<Value> row) { rows.emplace_back(names, std::move(row)); }));
  return rows;
}

std::expected<std::optional<FetchedRow>, Error> Connection::fetch_row(std::string_view sql,
                                                                      const std::vector<Value>& values) {
  auto st = TEMBREL_TRY(prepare(sql));
  TEMBREL_TRY_VOID(st.bind_all(values));
  std::optional<FetchedRow> first;
  TEMBREL_TRY_VOID(each_row(st, 1, [&](std::vector<Value> row) { first.emplace(column_names(st), std::move(row)); }));
  return first;
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
bool Connection::ping() { return sqlite3_exec(db_, "SELECT 1", nullptr, nullptr, nullptr) == SQLITE_OK; }

// ---- Transaction ----

std::expected<Transaction, Error> Transaction::begin(Connection& c, bool immediate) {
  TEMBREL_TRY_VOID(c.execute_script(immediate ? "BEGIN IMMEDIATE" : "BEGIN"));
  return Transaction(c);
}
Transaction::Transaction(Transaction&& o) noexcept : conn_(o.conn_), done_(o.done_) { o.done_ = true; }
Transaction::~Transaction() {
  if (!done_ && conn_->in_transaction()) (void)conn_->execute_script("ROLLBACK");
}
std::expected<void, Error> Transaction::commit() {
  done_ = true;
  auto r = conn_->execute_script("COMMIT");
  if (!r && conn_->in_transaction()) (void)conn_->execute_script("ROLLBACK");
  return r;
}
std::expected<void, Error> Transaction::rollback() {
  done_ = true;
  return conn_->execute_script("ROLLBACK");
}

// ---- PooledConnection ----

PooledConnection::PooledConnection(PooledConnection&& o) noexcept : pool_(std::move(o.pool_)), conn_(std::move(o.conn_)) {}
PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
  if (this != &o) {
    if (pool_ && conn_) pool_->give_back(std::move(conn_), false);
    pool_ = std::move(o.pool_);
    conn_ = std::move(o.conn_);
  }
  return *this;
}
PooledConnection::~PooledConnection() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_), false);
}
void PooledConnection::discard() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_), true);
}

// ---- Pool ----

Pool::Pool(ConnectOptions c, PoolOptions o, std::shared_ptr<const util::Clock> clock)
    : connect_(std::move(c)), options_(o), clock_(util::required_clock(std::move(clock), "the database pool")) {}

Pool::~Pool() = default;

std::expected<std::shared_ptr<Pool>, Error> Pool::connect(ConnectOptions c, PoolOptions o,
                                                          std::shared_ptr<const util::Clock> clock) {
  std::shared_ptr<Pool> pool(new Pool(std::move(c), o, std::move(clock)));
  // The first connection opens at once, so that a file that cannot be opened fails here.
  auto first = TEMBREL_TRY(pool->acquire());
  return pool;
}

bool Pool::expired(const Connection& c, util::MonoTime now) const {
  return now - c.opened_at_ >= options_.max_lifetime || now - c.idle_since_ >= options_.idle_timeout;
}

std::expected<PooledConnection, Error> Pool::acquire() {
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + options_.acquire_timeout;
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = next_ticket_++;
  waiters_.push_back(ticket);
  auto leave_queue = [&] {
    std::erase(waiters_, ticket);
    cv_.notify_all();
  };
  auto warn_if_slow = [&] {
    auto waited = std::chrono::steady_clock::now() - started;
    if (waited > options_.acquire_slow_threshold)
      log::warn(kLogTarget, "acquired connection, but time to acquire exceeded slow threshold ({} ms)",
                std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
  };
  for (;;) {
    if (closed_) {
      leave_queue();
      return std::unexpected(Error::pool_closed());
    }
    if (waiters_.front() == ticket) {
      std::unique_ptr<Connection> reuse;
      auto now = clock_->now_mono();
      while (!idle_.empty()) {
        auto c = std::move(idle_.front());
        idle_.pop_front();
        if (expired(*c, now)) {
          --open_;
          continue;
        }
        reuse = std::move(c);
        break;
      }
      bool may_open = !reuse && open_ < options_.max_connections;
      if (reuse || may_open) {
        if (may_open) ++open_;
        leave_queue();
        lock.unlock();
        if (reuse && (!options_.test_before_acquire || reuse->ping())) {
          warn_if_slow();
          return PooledConnection(shared_from_this(), std::move(reuse));
        }
        reuse.reset();  // failed its test: replaced by a fresh one in the same slot
        auto fresh = Connection::open(connect_);
        if (!fresh) {
          std::lock_guard relock(mu_);
          --open_;
          cv_.notify_all();
          return std::unexpected(fresh.error());
        }
        (*fresh)->opened_at_ = clock_->now_mono();
        (*fresh)->idle_since_ = (*fresh)->opened_at_;
        (*fresh)->damage_ = &damage_;
        warn_if_slow();
        return PooledConnection(shared_from_this(), std::move(*fresh));
      }
    }
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && std::chrono::steady_clock::now() >= deadline) {
      leave_queue();
      return std::unexpected(Error::pool_timed_out());
    }
  }
}

void Pool::give_back(std::unique_ptr<Connection> c, bool discard) {
  if (!discard && c->in_transaction()) {
    if (!c->execute_script("ROLLBACK")) discard = true;
  }
  std::lock_guard lock(mu_);
  if (discard || closed_) {
    c.reset();
    --open_;
  } else {
    c->idle_since_ = clock_->now_mono();
    idle_.push_back(std::move(c));
  }
  cv_.notify_all();
}

void Pool::close() {
  std::deque<std::unique_ptr<Connection>> doomed;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= idle_.size();
    doomed.swap(idle_);
    cv_.notify_all();
  }
}

std::size_t Pool::size() const {
  std::lock_guard lock(mu_);
  return open_;
}
std::size_t Pool::waiting_count() const {
  std::lock_guard l(mu_);
  return waiters_.size();
}

std::expected<std::int64_t, Error> Pool::execute(std::string_view sql, const std::vector<Value>& values) {
  auto c = TEMBREL_TRY(acquire());
  return c->execute(sql, values);
}
std::expected<std::vector<FetchedRow>, Error> Pool::fetch_rows(std::string_view sql, const std::vector<Value>& values) {
  auto c = TEMBREL_TRY(acquire());
  return c->fetch_rows(sql, values);
}
std::expected<std::optional<FetchedRow>, Error> Pool::fetch_row(std::string_view sql, const std::vector<Value>& values) {
  auto c = TEMBREL_TRY(acquire());
  return c->fetch_row(sql, values);
}

}  // namespace tembrel::db
