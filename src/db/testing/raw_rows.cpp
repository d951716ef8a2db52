#include "db/testing/raw_rows.hpp"

#include <cstddef>

#include "util/result.hpp"

namespace tembrel::db::testing {
namespace {

// Up to `limit` rows of the query.
std::expected<std::vector<RawRow>, Error> rows_of(Connection& c, std::string_view sql, const std::vector<Value>& values,
                                                  std::size_t limit) {
  auto st = TEMBREL_TRY(c.prepare(sql));
  TEMBREL_TRY_VOID(st.bind_all(values));
  std::vector<RawRow> rows;
  while (rows.size() < limit) {
    if (!TEMBREL_TRY(st.step())) break;
    RawRow row;
    for (int i = 0; i < st.column_count(); ++i) row.push_back(st.column(i));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::expected<std::vector<RawRow>, Error> fetch_all(Connection& c, std::string_view sql,
                                                    const std::vector<Value>& values) {
  return rows_of(c, sql, values, static_cast<std::size_t>(-1));
}

std::expected<std::vector<RawRow>, Error> fetch_all(Pool& pool, std::string_view sql,
                                                    const std::vector<Value>& values) {
  auto c = TEMBREL_TRY(pool.acquire());
  return fetch_all(*c, sql, values);
}

std::expected<std::optional<RawRow>, Error> fetch_optional(Connection& c, std::string_view sql,
                                                           const std::vector<Value>& values) {
  auto rows = TEMBREL_TRY(rows_of(c, sql, values, 1));
  if (rows.empty()) return std::optional<RawRow>{};
  return std::optional<RawRow>{std::move(rows.front())};
}

std::expected<std::optional<RawRow>, Error> fetch_optional(Pool& pool, std::string_view sql,
                                                           const std::vector<Value>& values) {
  auto c = TEMBREL_TRY(pool.acquire());
  return fetch_optional(*c, sql, values);
}

}  // namespace tembrel::db::testing
