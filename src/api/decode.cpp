#include "api/decode.hpp"

#include <set>

namespace tembrel::api {

std::optional<nlohmann::json> parse_strict_json(std::string_view text) {
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      keys.emplace_back();
    } else if (event == E::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == E::key && !keys.empty()) {
      if (!keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  try {
    // The parser itself allows only whitespace after the value.
    auto value = nlohmann::json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true);
    if (duplicate) return std::nullopt;
    return value;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

ObjectReader::ObjectReader(const nlohmann::json& value) : value_(&value), ok_(value.is_object()) {}

const nlohmann::json* ObjectReader::member(std::string_view name) const {
  if (!value_->is_object()) return nullptr;
  auto it = value_->find(name);
  return it == value_->end() ? nullptr : &*it;
}

std::string ObjectReader::required_string(std::string_view name) {
  const auto* m = member(name);
  if (!m || !m->is_string()) {
    ok_ = false;
    return {};
  }
  return m->get<std::string>();
}

std::optional<std::string> ObjectReader::optional_string(std::string_view name) {
  const auto* m = member(name);
  if (!m || m->is_null()) return std::nullopt;
  if (!m->is_string()) {
    ok_ = false;
    return std::nullopt;
  }
  return m->get<std::string>();
}

std::optional<std::uint64_t> ObjectReader::optional_u64(std::string_view name) {
  const auto* m = member(name);
  if (!m || m->is_null()) return std::nullopt;
  if (!m->is_number_unsigned()) {
    // nlohmann keeps non-negative integers as unsigned; negatives, fractions and text fail.
    ok_ = false;
    return std::nullopt;
  }
  return m->get<std::uint64_t>();
}

std::optional<bool> ObjectReader::optional_bool(std::string_view name) {
  const auto* m = member(name);
  if (!m || m->is_null()) return std::nullopt;
  if (!m->is_boolean()) {
    ok_ = false;
    return std::nullopt;
  }
  return m->get<bool>();
}

std::optional<double> ObjectReader::optional_number(std::string_view name) {
  const auto* m = member(name);
  if (!m || m->is_null()) return std::nullopt;
  if (!m->is_number()) {
    ok_ = false;
    return std::nullopt;
  }
  return m->get<double>();
}

std::uint64_t ObjectReader::u64_or(std::string_view name, std::uint64_t fallback) {
  const auto* m = member(name);
  if (!m) return fallback;
  if (!m->is_number_unsigned()) {
    ok_ = false;
    return fallback;
  }
  return m->get<std::uint64_t>();
}

bool ObjectReader::bool_or(std::string_view name, bool fallback) {
  const auto* m = member(name);
  if (!m) return fallback;
  if (!m->is_boolean()) {
    ok_ = false;
    return fallback;
  }
  return m->get<bool>();
}

std::string ObjectReader::string_or(std::string_view name, std::string fallback) {
  const auto* m = member(name);
  if (!m) return fallback;
  if (!m->is_string()) {
    ok_ = false;
    return fallback;
  }
  return m->get<std::string>();
}

std::vector<std::string> ObjectReader::string_list_or_empty(std::string_view name) {
  const auto* m = member(name);
  std::vector<std::string> out;
  if (!m) return out;
  if (!m->is_array()) {
    ok_ = false;
    return out;
  }
  for (const auto& v : *m) {
    if (!v.is_string()) {
      ok_ = false;
      return {};
    }
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace tembrel::api
