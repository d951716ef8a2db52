#include "util/strict_json.hpp"

#include <fmt/format.h>

namespace tembrel::util {
namespace {

std::string parse_error_text(const util::json::JsonError& e) {
  if (e.line == 0) return e.message;
  // The shared reader places an end-of-input fault on the last character read.
  const bool at_end = e.message.starts_with("EOF while parsing");
  return fmt::format("parse error at line {}, column {}: {}", e.line, e.column + (at_end ? 1 : 0), e.message);
}

}  // namespace

std::expected<util::json::Json, std::string> parse_strict_json(std::string_view text) {
  auto tree = util::json::parse_strict(text);
  if (!tree) return std::unexpected(parse_error_text(tree.error()));
  return std::move(*tree);
}

std::expected<util::json::Document, std::string> parse_strict_document(std::string_view text) {
  auto doc = util::json::Document::parse(text);
  if (!doc) return std::unexpected(parse_error_text(doc.error()));
  return std::move(*doc);
}

std::string strict_json_error(const util::json::Document& doc, util::json::JsonError e) {
  return parse_error_text(doc.locate(std::move(e)));
}

}  // namespace tembrel::util
