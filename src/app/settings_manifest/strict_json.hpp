#pragma once
// A JSON reader stricter than nlohmann's defaults: no byte-order mark, nothing but whitespace
// around the value, and a key given twice in one object is an error. Numbers keep their kind
// (integer, unsigned, float), so a reader can refuse 10.0 or 1e3 where an integer is due.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tembrel::app::settings_manifest {

std::expected<nlohmann::ordered_json, std::string> parse_strict_json(std::string_view text);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view bytes);

}  // namespace tembrel::app::settings_manifest
