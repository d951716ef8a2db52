#pragma once
// A thin RAII layer over SQLite: connections with their pragmas, a bounded FIFO pool, prepared
// statements with bound values, rows read by column name, and transactions.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "db/error.hpp"
#include "util/clock.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tembrel::db {

// The store's log target: the pool, the opening and the upkeep of the store write under it.
inline constexpr std::string_view kLogTarget = "tembrel_lib::db";

struct Null {
  bool operator==(const Null&) const = default;
};
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};
// A bound parameter or a column value.
using Value = std::variant<Null, std::int64_t, double, std::string, Blob>;

// Helpers to bind optionals as NULL.
Value opt(const std::optional<std::string>& v);
Value opt(const std::optional<std::int64_t>& v);
Value opt(const std::optional<double>& v);

struct ConnectOptions {
  std::filesystem::path file;
  bool create_if_missing = true;  // mode=rwc
  // When not empty, set before anything else: a new file takes it before its first table (an
  // existing one only through a VACUUM).
  std::string auto_vacuum;
  std::string journal_mode = "WAL";
  std::string synchronous = "NORMAL";
  int busy_timeout_ms = 5000;
  bool foreign_keys = true;
  int wal_autocheckpoint = 1000;
};

struct PoolOptions {
  std::size_t max_connections = 10;
  std::size_t min_connections = 0;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
  bool test_before_acquire = true;
  std::chrono::milliseconds acquire_slow_threshold{2'000};
};

class Connection;

// Tells once, the first time SQLite reports the store damaged ("database disk image is
// malformed", or not a database) on a connection of a pool.
class DamageWatch {
 public:
  using Notice = std::function<void(const Error&)>;
  void set(Notice notice);
  // Passes `e` on when it says the store is damaged and nothing was told yet.
  void note(const Error& e);

 private:
  std::mutex mu_;
  Notice notice_;
  bool told_ = false;
};

// Reads of a column's value: `value` is none when the row has no column of that name.
namespace read_column {
std::expected<std::optional<std::int64_t>, Error> opt_i64(const std::optional<Value>& value, std::string_view name);
std::expected<std::int64_t, Error> i64(const std::optional<Value>& value, std::string_view name);
std::expected<std::optional<std::string>, Error> opt_text(const std::optional<Value>& value, std::string_view name);
std::expected<std::string, Error> text(const std::optional<Value>& value, std::string_view name);
std::expected<std::optional<std::int64_t>, Error> lenient_opt_i64(const std::optional<Value>& value,
                                                                  std::string_view name);
std::expected<std::int64_t, Error> lenient_i64(const std::optional<Value>& value, std::string_view name);
std::expected<std::optional<std::string>, Error> lenient_opt_text(const std::optional<Value>& value,
                                                                  std::string_view name);
std::expected<std::string, Error> lenient_text(const std::optional<Value>& value, std::string_view name);
std::expected<std::string, Error> lenient_bytes(const std::optional<Value>& value, std::string_view name);
}  // namespace read_column

// The reads of a row's columns by name, the same for a statement's current row and a fetched row.
// The checked reads fail with a column error naming the column and the expected type on a
// missing column, a NULL where a value is required or a value of another type. The lenient
// reads fail on a missing column only: they take a NULL or a value of another type as nothing,
// for the columns whose odd values have always been read that way.
template <class Row>
class ColumnReads {
 public:
  std::expected<std::int64_t, Error> get_i64(std::string_view name) const { return read_column::i64(value(name), name); }
  std::expected<std::optional<std::int64_t>, Error> get_opt_i64(std::string_view name) const {
    return read_column::opt_i64(value(name), name);
  }
  std::expected<std::string, Error> get_text(std::string_view name) const { return read_column::text(value(name), name); }
  std::expected<std::optional<std::string>, Error> get_opt_text(std::string_view name) const {
    return read_column::opt_text(value(name), name);
  }

  // An INTEGER, or none.
  std::expected<std::optional<std::int64_t>, Error> lenient_opt_i64(std::string_view name) const {
    return read_column::lenient_opt_i64(value(name), name);
  }
  // An INTEGER, a REAL's whole part, or 0.
  std::expected<std::int64_t, Error> lenient_i64(std::string_view name) const {
    return read_column::lenient_i64(value(name), name);
  }
  // A TEXT, or none.
  std::expected<std::optional<std::string>, Error> lenient_opt_text(std::string_view name) const {
    return read_column::lenient_opt_text(value(name), name);
  }
  // A TEXT, or empty.
  std::expected<std::string, Error> lenient_text(std::string_view name) const {
    return read_column::lenient_text(value(name), name);
  }
  // The bytes of a BLOB or a TEXT, or empty.
  std::expected<std::string, Error> lenient_bytes(std::string_view name) const {
    return read_column::lenient_bytes(value(name), name);
  }

 private:
  std::optional<Value> value(std::string_view name) const { return static_cast<const Row&>(*this).value_named(name); }
};

// One row of a fetched result: its values with the names of their columns.
class FetchedRow : public ColumnReads<FetchedRow> {
 public:
  FetchedRow(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
      : names_(std::move(names)), values_(std::move(values)) {}

 private:
  friend class ColumnReads<FetchedRow>;
  std::optional<Value> value_named(std::string_view name) const;
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> values_;
};

// Each fetched row turned into a value by `from` (a row to std::expected<T, Error>), in order;
// the failed fetch or the first failed row is the answer's error.
template <class From>
auto rows_as(std::expected<std::vector<FetchedRow>, Error> rows, From from)
    -> std::expected<std::vector<typename std::invoke_result_t<From&, const FetchedRow&>::value_type>, Error> {
  if (!rows) return std::unexpected(std::move(rows).error());
  std::vector<typename std::invoke_result_t<From&, const FetchedRow&>::value_type> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto v = from(row);
    if (!v) return std::unexpected(std::move(v).error());
    out.push_back(std::move(*v));
  }
  return out;
}

// A prepared statement of one connection. Use on the thread that holds the connection.
class Statement : public ColumnReads<Statement> {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  // Binds values to ?1..?n in order (replacing earlier bindings).
  std::expected<void, Error> bind_all(const std::vector<Value>& values);
  std::expected<void, Error> bind(int index, const Value& v);  // 1-based
  // Runs one step: true when a row is ready, false when done.
  std::expected<bool, Error> step();
  // Steps to the end; the number of rows changed.
  std::expected<std::int64_t, Error> run();
  void reset();

  // The current row's columns.
  int column_count() const;
  std::string column_name(int i) const;
  std::optional<int> column_index(std::string_view name) const;
  Value column(int i) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  friend class ColumnReads<Statement>;
  std::optional<Value> value_named(std::string_view name) const;
  Statement(sqlite3* db, sqlite3_stmt* s, DamageWatch* damage) : db_(db), stmt_(s), damage_(damage) {}
  // The connection's last error, noted by the damage watch.
  Error failed() const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  DamageWatch* damage_ = nullptr;
};

using Row = Statement;

class Connection {
 public:
  // Opens the file and runs the pragmas of the options.
  static std::expected<std::unique_ptr<Connection>, Error> open(const ConnectOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::expected<Statement, Error> prepare(std::string_view sql);
  // Runs every statement of a script (semicolon separated); rows are discarded.
  std::expected<void, Error> execute_script(std::string_view sql);
  // One statement with values; the number of rows changed.
  std::expected<std::int64_t, Error> execute(std::string_view sql, const std::vector<Value>& values = {});
  // All rows of a query in their order, read by column name; the first row, if any.
  std::expected<std::vector<FetchedRow>, Error> fetch_rows(std::string_view sql, const std::vector<Value>& values = {});
  std::expected<std::optional<FetchedRow>, Error> fetch_row(std::string_view sql, const std::vector<Value>& values = {});
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  // Cheap liveness check used before a pooled connection is handed out.
  bool ping();

  sqlite3* handle() const { return db_; }
  util::MonoTime opened_at() const { return opened_at_; }

 private:
  friend class Pool;
  explicit Connection(sqlite3* db) : db_(db) {}
  Error failed() const;
  sqlite3* db_ = nullptr;
  DamageWatch* damage_ = nullptr;  // the pool's, when it opened this connection
  util::MonoTime opened_at_{};
  util::MonoTime idle_since_{};
};

// The error of the connection's last failed call.
Error last_error(sqlite3* db);

// A transaction on one connection; rolled back when not committed.
class Transaction {
 public:
  static std::expected<Transaction, Error> begin(Connection& c, bool immediate = false);
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  std::expected<void, Error> commit();
  std::expected<void, Error> rollback();
  Connection& connection() { return *conn_; }

 private:
  explicit Transaction(Connection& c) : conn_(&c) {}
  Connection* conn_;
  bool done_ = false;
};

class Pool;

// A connection borrowed from the pool; returned when this goes away.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept;
  PooledConnection& operator=(PooledConnection&&) noexcept;
  ~PooledConnection();
  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }
  // Closes the connection instead of returning it (after a failure that may have left it odd).
  void discard();

 private:
  friend class Pool;
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> c)
      : pool_(std::move(pool)), conn_(std::move(c)) {}
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
};

// Thread-safe. Up to max_connections open; requests wait in arrival order up to acquire_timeout.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Creates the pool and opens its first connection at once.
  static std::expected<std::shared_ptr<Pool>, Error> connect(ConnectOptions connect, PoolOptions options,
                                                             std::shared_ptr<const util::Clock> clock);
  ~Pool();

  std::expected<PooledConnection, Error> acquire();
  // Closes idle connections and refuses further requests.
  void close();

  // Conveniences over one borrowed connection.
  std::expected<std::int64_t, Error> execute(std::string_view sql, const std::vector<Value>& values = {});
  std::expected<std::vector<FetchedRow>, Error> fetch_rows(std::string_view sql, const std::vector<Value>& values = {});
  std::expected<std::optional<FetchedRow>, Error> fetch_row(std::string_view sql, const std::vector<Value>& values = {});

  const ConnectOptions& connect_options() const { return connect_; }
  const PoolOptions& options() const { return options_; }
  std::size_t size() const;       // connections open (idle and lent)
  std::size_t waiting_count() const;  // callers queued for a connection
  // `notice` is told once, the first time a connection of the pool finds the store damaged.
  void on_damage(DamageWatch::Notice notice) { damage_.set(std::move(notice)); }

 private:
  friend class PooledConnection;
  Pool(ConnectOptions c, PoolOptions o, std::shared_ptr<const util::Clock> clock);
  void give_back(std::unique_ptr<Connection> c, bool discard);
  bool expired(const Connection& c, util::MonoTime now) const;

  ConnectOptions connect_;
  PoolOptions options_;
  std::shared_ptr<const util::Clock> clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Connection>> idle_;
  std::deque<std::uint64_t> waiters_;
  std::uint64_t next_ticket_ = 0;
  std::size_t open_ = 0;
  bool closed_ = false;
  DamageWatch damage_;
};

}  // namespace tembrel::db
