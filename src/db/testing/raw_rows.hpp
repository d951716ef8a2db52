#pragma once
// Rows as bare column values by position, for tests that look at what a query returns without
// naming its columns.
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "db/pool.hpp"

namespace tembrel::db::testing {

using RawRow = std::vector<Value>;

// Every row of the query, in order.
std::expected<std::vector<RawRow>, Error> fetch_all(Connection& c, std::string_view sql,
                                                    const std::vector<Value>& values = {});
std::expected<std::vector<RawRow>, Error> fetch_all(Pool& pool, std::string_view sql,
                                                    const std::vector<Value>& values = {});
// The first row, if any.
std::expected<std::optional<RawRow>, Error> fetch_optional(Connection& c, std::string_view sql,
                                                           const std::vector<Value>& values = {});
std::expected<std::optional<RawRow>, Error> fetch_optional(Pool& pool, std::string_view sql,
                                                           const std::vector<Value>& values = {});

}  // namespace tembrel::db::testing
