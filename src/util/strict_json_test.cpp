#include "util/strict_json.hpp"

#include <gtest/gtest.h>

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
