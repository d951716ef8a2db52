#include "util/json.hpp"

#include <gtest/gtest.h>

#include "util/result.hpp"

namespace tembrel::util::json {
namespace {

// A record shaped like the stored preferences: every kind of member the reader offers.
enum class Mode { DockAndMenuBar, MenuBarOnly, DockOnly };
constexpr std::array<std::pair<std::string_view, Mode>, 3> kModes{{
    {"dock_and_menu_bar", Mode::DockAndMenuBar},
    {"menu_bar_only", Mode::MenuBarOnly},
    {"dock_only", Mode::DockOnly},
}};

struct Prefs {
  bool enabled = false;
  std::uint16_t from_minutes = 540;
  std::vector<bool> days;
  Mode mode = Mode::DockAndMenuBar;
  std::optional<double> limit;
  std::optional<std::vector<std::string>> tags;
  std::string name;
  std::int64_t since = 0;
  std::uint64_t total = 0;
};

}  // namespace

template <>
struct JsonRead<Mode> {
  static std::expected<Mode, JsonError> read(const Json& v) { return read_enum(v, kModes); }
};

template <>
struct JsonRead<Prefs> {
  static std::expected<Prefs, JsonError> read(const Json& v) {
    auto o = TEMBREL_TRY(ObjectReader::open(v, "struct Prefs"));
    Prefs p;
    p.enabled = TEMBREL_TRY(o.required<bool>("enabled"));
    p.from_minutes = TEMBREL_TRY(o.or_default<std::uint16_t>("from_minutes", 540));
    p.days = TEMBREL_TRY(o.or_default<std::vector<bool>>("days", {}));
    p.mode = TEMBREL_TRY(o.or_default<Mode>("mode", Mode::DockAndMenuBar));
    p.limit = TEMBREL_TRY(o.optional<double>("limit"));
    p.tags = TEMBREL_TRY(o.optional_non_null<std::vector<std::string>>("tags"));
    p.name = TEMBREL_TRY(o.or_default<std::string>("name", ""));
    p.since = TEMBREL_TRY(o.or_default<std::int64_t>("since", 0));
    p.total = TEMBREL_TRY(o.or_default<std::uint64_t>("total", 0));
    return p;
  }
};

namespace {

std::expected<Prefs, std::string> read_prefs(std::string_view text) {
  auto p = parse_as<Prefs>(text);
  if (!p) return std::unexpected(p.error().text());
  return *p;
}

TEST(StrictJson, RefusesMalformedDocuments) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"enabled":true,"enabled":false})", "duplicate field `enabled`"},
      {R"({"x":{"a":1,"b":2,"a":3}})", "duplicate field `a`"},
      {R"({"enabled":true} x)", "trailing characters at line 1 column 18"},
      {R"({"enabled":true}{})", "trailing characters at line 1 column 17"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {R"({"enabled":true)", "EOF while parsing an object at line 1 column 15"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {R"({"name":"abc)", "EOF while parsing a string at line 1 column 12"},
      {R"({"enabled" true})", "expected `:` at line 1 column 12"},
      {R"({"enabled":true "name":"x"})", "expected `,` or `}` at line 1 column 17"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"name\":\"a\xFF\"}", "invalid unicode code point at line 1 column 11"},
      {"{\"name\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {R"({"name":"\q"})", "invalid escape at line 1 column 11"},
      {R"({"name":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 16"},
      {R"({"total":1e400})", "number out of range at line 1 column 10"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} \f", "trailing characters at line 1 column 4"},
      {"{}\xC2\xA0", "trailing characters at line 1 column 3"},
      {std::string("{}\0", 3), "trailing characters at line 1 column 3"},
      {std::string("{}\0{}", 5), "trailing characters at line 1 column 3"},
      {std::string("{\"a\":\"x\0\"}", 10), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {std::string("[1,\0]", 5), "expected value at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = parse_strict(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
  // Refused without pinning the text.
  for (const char* text : {"\xFF", "{\"a\":1,}", "[1,]", "NaN", "Infinity", "tru", "01", "-", "1.", "'a'",
                           "{\"a\":undefined}", "[\"a\"\x80]", "/* c */ {}"})
    EXPECT_FALSE(parse_strict(text)) << text;
}

TEST(StrictJson, NestingLimitAndSizes) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_strict(nested(128)));
  auto deep = parse_strict(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded");
  EXPECT_FALSE(parse_strict(nested(100000)));

  // Large objects switch to a set for the duplicate check; both paths must agree.
  std::string many = "{";
  for (int i = 0; i < 100; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  auto ok = parse_strict(many.substr(0, many.size() - 1) + "}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 100u);
  EXPECT_EQ(ok->begin().key(), "k0");
  auto dup = parse_strict(many + "\"k57\":0}");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "duplicate field `k57`");
}

TEST(StrictJson, KeepsValuesAndOrder) {
  // Only JSON whitespace may surround the value.
  EXPECT_TRUE(parse_strict(" \r\n\t{}\r\n\t "));

  auto r = parse_strict(R"( {"z":1,"a":-2,"m":[true,null,"\u00e9\ud83d\ude00"],"f":1.5,"u":18446744073709551615} )");
  ASSERT_TRUE(r);
  std::vector<std::string> keys;
  for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "f", "u"}));
  EXPECT_EQ((*r)["m"][2], "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ((*r)["u"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(dump(*r), R"({"z":1,"a":-2,"m":[true,null,"é😀"],"f":1.5,"u":18446744073709551615})");
}

TEST(FieldReader, ReadsAndSkipsUnknownMembers) {
  auto p = read_prefs(R"({"enabled":true,"from_minutes":600,"days":[true,false],"mode":"dock_only",
                          "limit":7.5,"tags":["a"],"name":"x","since":-5,"total":18446744073709551615,
                          "unknown":{"deep":[1,2,{"z":null}]}})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->enabled);
  EXPECT_EQ(p->from_minutes, 600);
  EXPECT_EQ(p->days, (std::vector<bool>{true, false}));
  EXPECT_EQ(p->mode, Mode::DockOnly);
  EXPECT_EQ(p->limit, 7.5);
  EXPECT_EQ(p->tags, (std::vector<std::string>{"a"}));
  EXPECT_EQ(p->since, -5);
  EXPECT_EQ(p->total, 18446744073709551615ull);

  auto d = read_prefs(R"({"enabled":false,"limit":null})");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->from_minutes, 540);
  EXPECT_FALSE(d->limit);
  EXPECT_FALSE(d->tags);
  // Integers are fine where a float is expected.
  auto i = read_prefs(R"({"enabled":false,"limit":8})");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->limit, 8.0);
}

TEST(FieldReader, RefusalTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"enabled":"x"})", R"(invalid type: string "x", expected a boolean)"},
      {R"({"enabled":"a\"b\n"})", R"(invalid type: string "a\"b\n", expected a boolean)"},
      {R"({"enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"enabled":[]})", "invalid type: sequence, expected a boolean"},
      {R"({"enabled":{}})", "invalid type: map, expected a boolean"},
      {R"({})", "missing field `enabled`"},
      {R"({"Enabled":true})", "missing field `enabled`"},
      {R"([true])", "invalid type: sequence, expected struct Prefs"},
      {R"("x")", R"(invalid type: string "x", expected struct Prefs)"},
      {R"({"enabled":true,"from_minutes":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"enabled":true,"from_minutes":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"enabled":true,"from_minutes":10.0})", "invalid type: floating point `10.0`, expected u16"},
      {R"({"enabled":true,"from_minutes":1e3})", "invalid type: floating point `1000.0`, expected u16"},
      {R"({"enabled":true,"from_minutes":null})", "invalid type: null, expected u16"},
      {R"({"enabled":true,"from_minutes":"540"})", R"(invalid type: string "540", expected u16)"},
      {R"({"enabled":true,"total":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"enabled":true,"total":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"enabled":true,"total":true})", "invalid type: boolean `true`, expected u64"},
      {R"({"enabled":true,"since":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"enabled":true,"since":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"enabled":true,"days":{}})", "invalid type: map, expected a sequence"},
      {R"({"enabled":true,"days":[true,1]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"enabled":true,"mode":"dock"})",
       "unknown variant `dock`, expected one of `dock_and_menu_bar`, `menu_bar_only`, `dock_only`"},
      {R"({"enabled":true,"mode":"DOCK_ONLY"})",
       "unknown variant `DOCK_ONLY`, expected one of `dock_and_menu_bar`, `menu_bar_only`, `dock_only`"},
      {R"({"enabled":true,"mode":2})", "invalid type: integer `2`, expected a string"},
      {R"({"enabled":true,"limit":"x"})", R"(invalid type: string "x", expected f64)"},
      {R"({"enabled":true,"tags":null})", "invalid type: null, expected a sequence"},
      {R"({"enabled":true,"tags":[null]})", "invalid type: null, expected a string"},
      {R"({"enabled":true,"name":5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read_prefs(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(FieldReader, ErrorTextHelpers) {
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  EXPECT_EQ(unknown_variant("x", one).message, "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", two).message, "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", {}).message, "unknown variant `x`, there are no variants");
  EXPECT_EQ(invalid_length(3, "struct UiPrefsPatch with 6 elements").message,
            "invalid length 3, expected struct UiPrefsPatch with 6 elements");
  EXPECT_EQ(JsonRead<std::uint32_t>::read(Json(4294967296ull)).error().message,
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(JsonRead<std::uint8_t>::read(Json(256)).error().message, "invalid value: integer `256`, expected u8");
  EXPECT_EQ(JsonRead<std::int32_t>::read(Json(-2147483649LL)).error().message,
            "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(*JsonRead<std::int32_t>::read(Json(-2147483648LL)), -2147483648LL);
  EXPECT_EQ(*JsonRead<std::uint8_t>::read(Json(255)), 255);
}

// A record that may also come as an array of its members in order.
struct Patch {
  bool sound = false;
  std::string mode;
  std::optional<std::uint32_t> minutes;
};

std::expected<Patch, JsonError> read_patch(const Json& v) {
  static constexpr std::string_view kFields[] = {"sound", "mode", "minutes"};
  auto o = TEMBREL_TRY(ObjectReader::open_record(v, "struct Patch", kFields));
  return Patch{TEMBREL_TRY(o.required<bool>("sound")), TEMBREL_TRY(o.required<std::string>("mode")),
               TEMBREL_TRY(o.optional<std::uint32_t>("minutes"))};
}

TEST(FieldReader, RecordsInArrayForm) {
  struct Case {
    const char* text;
    std::optional<const char*> error;
  };
  const Case cases[] = {
      {R"({"mode":"a","sound":true})", std::nullopt},
      {R"([true,"a",5])", std::nullopt},
      {R"([true,"a"])", std::nullopt},
      {R"([true,"a",null])", std::nullopt},
      {R"([true])", "invalid length 1, expected struct Patch with 3 elements"},
      {R"([])", "invalid length 0, expected struct Patch with 3 elements"},
      {R"([true,"a",5,6])", "invalid length 4, expected fewer elements in array"},
      {R"(["a",true])", R"(invalid type: string "a", expected a boolean)"},
      {R"([true,"a",-5])", "invalid value: integer `-5`, expected u32"},
      {R"(7)", "invalid type: integer `7`, expected struct Patch"},
      {R"({"sound":true})", "missing field `mode`"},
  };
  for (const auto& c : cases) {
    auto r = read_patch(*parse_strict(c.text));
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, *c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      EXPECT_TRUE(r->sound);
      EXPECT_EQ(r->mode, "a");
    }
  }
  auto full = read_patch(*parse_strict(R"([true,"a",5])"));
  EXPECT_EQ(full->minutes, 5u);
  // The plain reader has no array form.
  EXPECT_EQ(read_as<Prefs>(*parse_strict("[true]")).error().message, "invalid type: sequence, expected struct Prefs");
}

TEST(JsonWriter, OrderEscapesAndReplacement) {
  Json o = Json::object();
  o["zeta"] = 1;
  o["alpha"] = "\"\\/\n\r\t\b\f\x01\x1f\x7f\xC3\xA9";
  o["mid"] = Json::array({true, nullptr, 2.5, -3});
  o["bad"] = "a\xFF" "b\xC3";
  EXPECT_EQ(dump(o), "{\"zeta\":1,\"alpha\":\"\\\"\\\\/\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\xC3\xA9\","
                     "\"mid\":[true,null,2.5,-3],\"bad\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}");
  // Whatever the writer emits reads back.
  auto back = parse_strict(dump(o));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->begin().key(), "zeta");

  Json p = Json::object();
  p["a"] = 1;
  p["b"] = Json::array({1, 2});
  p["c"] = Json::object();
  p["d"] = Json::array();
  p["e"] = Json::object({{"x", "y"}});
  EXPECT_EQ(dump_pretty(p),
            "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {},\n  \"d\": [],\n  \"e\": {\n    \"x\": \"y\"\n  }\n}");
  EXPECT_EQ(quote("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\"");
  // A string literal comes out exactly as the same text inside a written value, whatever it holds.
  for (std::string text : {std::string(""), std::string("plain"), std::string("\x01\x1f\x7f/\\\"\b\f\n\r\t"),
                           std::string("na\xc3\xafve \xe2\x80\x94 \xf0\x9f\x98\x80"), std::string("bad \xff\xc3 end"),
                           std::string("nul \0 inside", 13)})
    EXPECT_EQ(quote(text), dump(Json(text))) << text;
  EXPECT_EQ(dump(Json(std::numeric_limits<double>::quiet_NaN())), "null");
}

}  // namespace
}  // namespace tembrel::util::json
