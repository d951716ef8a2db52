#include "util/value_format.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tembrel::util {
namespace {

TEST(DebugF64, ShortestRoundTripWithFractionAndExponentForms) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {8.0, "8.0"},
      {7.5, "7.5"},
      {0.25, "0.25"},
      {-7.5, "-7.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100.0, "100.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {-1e16, "-1e16"},
      {1e300, "1e300"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {2.5e-5, "2.5e-5"},
      {9.99e-5, "9.99e-5"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_f64(c.v), c.text) << c.text;
}

TEST(DebugF32, UsesTheFloatsOwnShortestDigits) {
  EXPECT_EQ(debug_f32(0.1f), "0.1");
  EXPECT_EQ(debug_f32(8.0f), "8.0");
  EXPECT_EQ(debug_f32(1e16f), "1e16");
  EXPECT_EQ(debug_f32(3.4028235e38f), "3.4028235e38");
  EXPECT_EQ(debug_value(std::optional<float>{2.5e-5f}), "Some(2.5e-5)");
}

TEST(DebugString, QuotesAndEscapes) {
  struct Case {
    std::string in;
    const char* text;
  };
  const Case cases[] = {
      {"x", "\"x\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
      {std::string("nul\0end", 7), "\"nul\\0end\""},
      {"\x1b[0m", "\"\\u{1b}[0m\""},
      {"\x7f", "\"\\u{7f}\""},
      {"it's", "\"it's\""},
      {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},
      {"zw\xE2\x80\x8Bsp", "\"zw\\u{200b}sp\""},
      {"bad\xFFutf", "\"bad\xEF\xBF\xBDutf\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_string(c.in), c.text) << c.text;
}

TEST(DebugValue, OptionalsListsAndScalars) {
  EXPECT_EQ(debug_value(std::optional<double>{8.0}), "Some(8.0)");
  EXPECT_EQ(debug_value(std::optional<double>{}), "None");
  EXPECT_EQ(debug_value(std::optional<std::string>{"x\"y"}), "Some(\"x\\\"y\")");
  EXPECT_EQ(debug_value(std::optional<std::int64_t>{42}), "Some(42)");
  EXPECT_EQ(debug_value(std::optional<std::int64_t>{-3}), "Some(-3)");
  EXPECT_EQ(debug_value(std::vector<std::string>{"MONDAY", "FRIDAY"}), "[\"MONDAY\", \"FRIDAY\"]");
  EXPECT_EQ(debug_value(std::vector<std::string>{}), "[]");
  EXPECT_EQ(debug_value(std::vector<std::string>{"a\tb"}), "[\"a\\tb\"]");
  EXPECT_EQ(debug_value(true), "true");
  EXPECT_EQ(debug_value(false), "false");
  EXPECT_EQ(debug_value(std::uint64_t{18446744073709551615ull}), "18446744073709551615");
}

}  // namespace
}  // namespace tembrel::util
