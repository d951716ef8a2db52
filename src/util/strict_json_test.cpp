#include "util/strict_json.hpp"

#include <gtest/gtest.h>

#include <array>

namespace tembrel::util {
namespace {

TEST(StrictJson, ErrorsNameThePlaceButNotTheText) {
  auto r = parse_strict_json("{\"access_token\": \"secret-value\" x}");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("parse error at line 1, column ")) << r.error();
  EXPECT_EQ(r.error().find("secret-value"), std::string::npos) << r.error();
  auto two_lines = parse_strict_json("{\n  \"a\": x\n}");
  ASSERT_FALSE(two_lines);
  EXPECT_NE(two_lines.error().find("line 2"), std::string::npos) << two_lines.error();
}

}  // namespace
}  // namespace tembrel::util

namespace tembrel::util {
namespace {

namespace json = util::json;

// Faults the reader finds in the tree, placed at the last character of the value they concern.
TEST(StrictJsonDocument, FaultsFoundInTheTreeNameTheirPlace) {
  auto doc = parse_strict_document("{\"a\": [1, {\"b\\u0065\": \"x\"}],\n \"c\": {\"d\": true}}");
  ASSERT_TRUE(doc) << doc.error();
  const json::Json& root = doc->root();
  const json::Json& x = root["a"][1]["be"];
  EXPECT_EQ(strict_json_error(*doc, json::invalid_type(x, "a boolean")),
            "parse error at line 1, column 25: invalid type: string \"x\", expected a boolean");
  EXPECT_EQ(strict_json_error(*doc, json::invalid_type(root["c"]["d"], "a string")),
            "parse error at line 2, column 16: invalid type: boolean `true`, expected a string");
  auto missing = json::ObjectReader::open(root["c"])->required<bool>("e");
  EXPECT_EQ(strict_json_error(*doc, missing.error()), "parse error at line 2, column 17: missing field `e`");
  EXPECT_EQ(strict_json_error(*doc, json::invalid_length(2, "one")), "invalid length 2, expected one");
}

TEST(StrictJsonDocument, RepeatedNamesAreKeptOutAndReportedWhereAsked) {
  auto doc = parse_strict_document("{\"k\": 1, \"skip\": {\"z\": 1, \"z\": [2]}, \"k\": 2, \"skip\": 0}");
  ASSERT_TRUE(doc) << doc.error();
  const json::Json& root = doc->root();
  EXPECT_EQ(root["k"], 1);
  EXPECT_EQ(root["skip"]["z"], 1);
  constexpr std::array<std::string_view, 1> other = {"other"};
  EXPECT_FALSE(doc->repeated(root, other));
  constexpr std::array<std::string_view, 1> known = {"k"};
  auto k = doc->repeated(root, known);
  ASSERT_TRUE(k);
  EXPECT_EQ(strict_json_error(*doc, *k), "parse error at line 1, column 40: duplicate field `k`");
  EXPECT_EQ(doc->repeated(root["skip"])->message, "duplicate field `z`");
  // The plain reader still refuses every repetition.
  EXPECT_FALSE(parse_strict_json("{\"k\": 1, \"k\": 2}"));
}

TEST(StrictJsonDocument, TooDeepANestingIsPlaced) {
  const std::string deep = "{\"a\":\n" + std::string(200, '[');
  auto doc = parse_strict_document(deep);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), "parse error at line 2, column 128: recursion limit exceeded");
}

}  // namespace
}  // namespace tembrel::util
