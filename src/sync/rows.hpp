#pragma once
// Reading the columns of a fetched row by position (a NULL or another type reads as empty).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/pool.hpp"

namespace tembrel::sync::rows {

inline std::string text(const std::vector<db::Value>& row, std::size_t i) {
  if (const auto* s = std::get_if<std::string>(&row[i])) return *s;
  return {};
}
inline std::optional<std::string> opt_text(const std::vector<db::Value>& row, std::size_t i) {
  if (const auto* s = std::get_if<std::string>(&row[i])) return *s;
  return std::nullopt;
}
inline std::int64_t integer(const std::vector<db::Value>& row, std::size_t i) {
  if (const auto* v = std::get_if<std::int64_t>(&row[i])) return *v;
  if (const auto* d = std::get_if<double>(&row[i])) return static_cast<std::int64_t>(*d);
  return 0;
}

}  // namespace tembrel::sync::rows
