#include "util/json_record.hpp"

#include <gtest/gtest.h>

namespace tembrel::util::json {
namespace {

struct Sample {
  std::string name;
  std::optional<std::string> note;
  std::optional<bool> flag;
  std::uint32_t count = 7;
  bool operator==(const Sample&) const = default;
};

std::expected<Sample, JsonError> read_sample(const Json& v) {
  Sample s;
  RecordReader r(v, "struct Sample");
  r.required("name", s.name).optional("note", s.note).optional_non_null("flag", s.flag).or_default("count", s.count);
  return r.finish(std::move(s));
}

TEST(RecordReader, FieldsByTheirRulesAndTheFirstFault) {
  struct Case {
    const char* text;
    std::optional<Sample> want;
    const char* error = "";
  };
  const Case cases[] = {
      {R"({"name":"n"})", Sample{"n", std::nullopt, std::nullopt, 7}},
      {R"({"name":"n","note":null,"flag":true,"count":0,"extra":[1]})", Sample{"n", std::nullopt, true, 0}},
      {R"({"count":3,"note":"x","name":"n"})", Sample{"n", "x", std::nullopt, 3}},
      {R"({})", std::nullopt, "missing field `name`"},
      {R"({"name":null})", std::nullopt, "invalid type: null, expected a string"},
      {R"({"name":"n","flag":null})", std::nullopt, "invalid type: null, expected a boolean"},
      {R"({"name":"n","count":null})", std::nullopt, "invalid type: null, expected u32"},
      {R"({"name":"n","count":-1})", std::nullopt, "invalid value: integer `-1`, expected u32"},
      // Both members are wrong: the one read first is named.
      {R"({"count":"x","note":5,"name":"n"})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"([])", std::nullopt, "invalid type: sequence, expected struct Sample"},
  };
  for (const auto& c : cases) {
    auto got = read_sample(*parse_strict(c.text));
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message, c.error) << c.text;
    }
  }
}

TEST(RecordReader, FailAndFindStopAtTheFirstFault) {
  auto tree = *parse_strict(R"({"a":1,"b":2})");
  RecordReader r(tree, "a map");
  ASSERT_NE(r.find("a"), nullptr);
  EXPECT_EQ(r.find("c"), nullptr);
  r.fail(custom_error("first"));
  r.fail(custom_error("second"));
  EXPECT_EQ(r.find("a"), nullptr);
  int b = 0;
  r.or_default("b", b);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(r.finish(b).error().message, "first");
}

}  // namespace
}  // namespace tembrel::util::json
