#pragma once
// The settings and token files' view of the shared strict reader (util/json.hpp): the same
// tree and the same faults, worded "parse error at line L, column C: ...".
#include <expected>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/unicode.hpp"

namespace tembrel::util {

// C is the column of the character where the fault was found; the end of the input counts as
// the column after the last character. The text read is never echoed: token files hold secrets.
std::expected<util::json::Json, std::string> parse_strict_json(std::string_view text);

// The same reading, keeping where each value ends: faults found later while taking members out
// of the tree are worded with their place by strict_json_error(). Repeated member names are left
// for the reader to judge (Document::repeated).
std::expected<util::json::Document, std::string> parse_strict_document(std::string_view text);
std::string strict_json_error(const util::json::Document& doc, util::json::JsonError e);

}  // namespace tembrel::util
