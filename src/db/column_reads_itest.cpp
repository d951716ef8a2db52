#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db/pool.hpp"
#include "support/temp_dir.hpp"

namespace tembrel::db {
namespace {

using tembrel::testing::TempDir;

// What a read gave, as one text: the value, "none", or the error's text.
template <class T>
std::string shown(const std::expected<T, Error>& r) {
  if (!r) return "error: " + r.error().text();
  if constexpr (std::is_same_v<T, std::int64_t>) {
    return std::to_string(*r);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "'" + *r + "'";
  } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
    return *r ? std::to_string(**r) : "none";
  } else {
    return *r ? "'" + **r + "'" : "none";
  }
}

// One read of the column `v` of the row `SELECT ... AS v`, whichever row type carries it.
struct Read {
  std::string name;
  std::function<std::string(const FetchedRow&, std::string_view)> fetched;
  std::function<std::string(const Statement&, std::string_view)> stepped;
};

// `get` is generic over the row type, so the same read runs on both.
template <class Get>
Read read_of(std::string name, Get get) {
  return {std::move(name), get, get};
}

class ColumnReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnectOptions o;
    o.file = dir_ / "reads.db";
    auto p = Pool::connect(o, {}, util::system_clock());
    ASSERT_TRUE(p) << p.error().text();
    pool_ = *p;
  }

  TempDir dir_;
  std::shared_ptr<Pool> pool_;
};

// The checked reads name the column and both types; the lenient ones take NULL and other types
// as nothing (a REAL as its whole part where a number is wanted). A fetched row and a stepped
// statement read alike.
TEST_F(ColumnReadsTest, EachReadOfEachTypeOfValue) {
  const std::vector<Read> reads = {
      read_of("get_i64", [](const auto& r, std::string_view c) { return shown(r.get_i64(c)); }),
      read_of("get_opt_i64", [](const auto& r, std::string_view c) { return shown(r.get_opt_i64(c)); }),
      read_of("get_text", [](const auto& r, std::string_view c) { return shown(r.get_text(c)); }),
      read_of("get_opt_text", [](const auto& r, std::string_view c) { return shown(r.get_opt_text(c)); }),
      read_of("lenient_i64", [](const auto& r, std::string_view c) { return shown(r.lenient_i64(c)); }),
      read_of("lenient_opt_i64", [](const auto& r, std::string_view c) { return shown(r.lenient_opt_i64(c)); }),
      read_of("lenient_text", [](const auto& r, std::string_view c) { return shown(r.lenient_text(c)); }),
      read_of("lenient_opt_text", [](const auto& r, std::string_view c) { return shown(r.lenient_opt_text(c)); }),
      read_of("lenient_bytes", [](const auto& r, std::string_view c) { return shown(r.lenient_bytes(c)); }),
  };
  struct Case {
    std::string value;                  // the SQL expression selected as v
    std::vector<std::string> expected;  // one per read, in the order above
  };
  const Case cases[] = {
      {"42", {"42", "42", "error: error occurred while decoding column \"v\": mismatched types; expected TEXT, found INTEGER",
              "error: error occurred while decoding column \"v\": mismatched types; expected TEXT, found INTEGER", "42",
              "42", "''", "none", "''"}},
      {"2.75",
       {"error: error occurred while decoding column \"v\": mismatched types; expected INTEGER, found REAL",
        "error: error occurred while decoding column \"v\": mismatched types; expected INTEGER, found REAL",
        "error: error occurred while decoding column \"v\": mismatched types; expected TEXT, found REAL",
        "error: error occurred while decoding column \"v\": mismatched types; expected TEXT, found REAL", "2", "none", "''",
        "none", "''"}},
      {"'abc'",
       {"error: error occurred while decoding column \"v\": mismatched types; expected INTEGER, found TEXT",
        "error: error occurred while decoding column \"v\": mismatched types; expected INTEGER, found TEXT", "'abc'",
        "'abc'", "0", "none", "'abc'", "'abc'", "'abc'"}},
      {"x'6869'",
       {"error: error occurred while decoding column \"v\": mismatched types; expected INTEGER, found BLOB",
        "error: error occurred while decoding column \"v\": mismatched types; expected INTEGER, found BLOB",
        "error: error occurred while decoding column \"v\": mismatched types; expected TEXT, found BLOB",
        "error: error occurred while decoding column \"v\": mismatched types; expected TEXT, found BLOB", "0", "none", "''",
        "none", "'hi'"}},
      {"NULL",
       {"error: error occurred while decoding column \"v\": unexpected null; expected INTEGER", "none",
        "error: error occurred while decoding column \"v\": unexpected null; expected TEXT", "none", "0", "none", "''",
        "none", "''"}},
  };
  for (const auto& c : cases) {
    const std::string sql = "SELECT 1 AS first, " + c.value + " AS v";
    auto row = pool_->fetch_row(sql);
    ASSERT_TRUE(row && *row) << c.value;
    auto conn = pool_->acquire();
    ASSERT_TRUE(conn);
    auto st = (*conn)->prepare(sql);
    ASSERT_TRUE(st && st->step().value_or(false)) << c.value;
    for (std::size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(reads[i].fetched(**row, "v"), c.expected[i]) << reads[i].name << " of " << c.value;
      EXPECT_EQ(reads[i].stepped(*st, "v"), c.expected[i]) << reads[i].name << " of " << c.value << " (statement)";
      const std::string missing = "error: error occurred while decoding column \"w\": no such column";
      EXPECT_EQ(reads[i].fetched(**row, "w"), missing) << reads[i].name;
      EXPECT_EQ(reads[i].stepped(*st, "w"), missing) << reads[i].name << " (statement)";
    }
  }
}

// Rows keep the query's order; a column without a name of its own is named by its expression.
TEST_F(ColumnReadsTest, FetchedRowsKeepTheirOrderAndExpressionNames) {
  ASSERT_TRUE(pool_->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER)"));
  for (int n : {3, 1, 2}) ASSERT_TRUE(pool_->execute("INSERT INTO t (n) VALUES (?)", {std::int64_t{n}}));
  auto rows = pool_->fetch_rows("SELECT id, n FROM t ORDER BY n DESC");
  ASSERT_TRUE(rows);
  std::vector<std::int64_t> order;
  for (const auto& r : *rows) order.push_back(r.get_i64("n").value_or(-1));
  EXPECT_EQ(order, (std::vector<std::int64_t>{3, 2, 1}));

  auto sum = pool_->fetch_row("SELECT SUM(n), COUNT(*) FROM t WHERE n > ?", {std::int64_t{1}});
  ASSERT_TRUE(sum && *sum);
  EXPECT_EQ((*sum)->get_i64("SUM(n)").value_or(-1), 5);
  EXPECT_EQ((*sum)->get_i64("COUNT(*)").value_or(-1), 2);

  auto none = pool_->fetch_row("SELECT n FROM t WHERE n > 9");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto failed = pool_->fetch_rows("SELECT nope FROM t");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Error::Kind::Database);
}

}  // namespace
}  // namespace tembrel::db
