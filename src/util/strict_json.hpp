#pragma once
// The settings and token files' view of the shared strict reader (util/json.hpp): the same
// tree and the same faults, with syntax errors worded "parse error at line L, column C: ...".
#include <expected>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/unicode.hpp"

namespace tembrel::util {

// C is the column of the character where the fault was found; the end of the input counts as
// the column after the last character. Faults found past the syntax (a name given twice, too
// deep a nesting) carry no position. The text read is never echoed: token files hold secrets.
std::expected<util::json::Json, std::string> parse_strict_json(std::string_view text);

}  // namespace tembrel::util
