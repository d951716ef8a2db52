#pragma once
// Strict reading of the service's JSON answers: members by exact name, unknown members skipped,
// a member twice or a wrong type rejects the whole answer, nothing but whitespace after the value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tembrel::api {

// Nothing when the text is not one JSON value, holds an object with a member twice,
// or has anything but JSON whitespace after the value.
std::optional<nlohmann::json> parse_strict_json(std::string_view text);

// Reads the members of one JSON object; the first problem marks the reader failed and the
// record undecodable. Getters return defaults after a failure.
class ObjectReader {
 public:
  explicit ObjectReader(const nlohmann::json& value);

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }

  // Present and of the type, else failure.
  std::string required_string(std::string_view name);
  // Absent or null reads as nothing.
  std::optional<std::string> optional_string(std::string_view name);
  std::optional<std::uint64_t> optional_u64(std::string_view name);
  std::optional<bool> optional_bool(std::string_view name);
  std::optional<double> optional_number(std::string_view name);
  // Absent gives the fallback; null is a failure.
  std::uint64_t u64_or(std::string_view name, std::uint64_t fallback);
  bool bool_or(std::string_view name, bool fallback);
  std::string string_or(std::string_view name, std::string fallback);
  std::vector<std::string> string_list_or_empty(std::string_view name);
  // The member's value when present (any type, null included).
  const nlohmann::json* member(std::string_view name) const;

 private:
  const nlohmann::json* value_;
  bool ok_;
};

}  // namespace tembrel::api
