#include "shell/bridge_message.hpp"

#include <gtest/gtest.h>

namespace tembrel::shell {
namespace {

TEST(BridgeCall, ReadsIdCommandArgumentsAndBytes) {
  struct Case {
    const char* body;
    JsonValue id;
    std::string cmd;
    JsonValue args;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  const Case cases[] = {
      {R"({"id":7,"cmd":"cmd_a","args":{"a":1}})", 7, "cmd_a", {{"a", 1}}, std::nullopt},
      {R"({"cmd":"cmd_a"})", nullptr, "cmd_a", JsonValue::object(), std::nullopt},
      {R"({"id":"x","cmd":"cmd_a","args":null,"other":[1]})", "x", "cmd_a", nullptr, std::nullopt},
      {R"({"cmd":"cmd_a","bytes":[1,255,256,-1,"2",1.0,0]})", nullptr, "cmd_a", JsonValue::object(),
       std::vector<std::uint8_t>{1, 255, 0}},
      {R"({"cmd":"cmd_a","bytes":[]})", nullptr, "cmd_a", JsonValue::object(), std::vector<std::uint8_t>{}},
      {R"({"cmd":"cmd_a","bytes":"AQI="})", nullptr, "cmd_a", JsonValue::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto call = read_bridge_call(c.body);
    ASSERT_TRUE(call) << c.body;
    EXPECT_EQ(call->id, c.id) << c.body;
    EXPECT_EQ(call->cmd, c.cmd) << c.body;
    EXPECT_EQ(call->args, c.args) << c.body;
    EXPECT_EQ(call->bytes, c.bytes) << c.body;
  }
}

TEST(BridgeCall, RefusesWhatIsNotOneCallObject) {
  const std::string malformed[] = {
      "",
      "not json",
      "[]",
      R"("cmd_a")",
      R"({"id":1})",
      R"({"cmd":5})",
      R"({"cmd":null})",
      R"({"cmd":"cmd_a","cmd":"cmd_b"})",
      R"({"cmd":"cmd_a"} {})",
      std::string("{\"cmd\":\"cmd_a\"}\0junk", 20),
      "\xEF\xBB\xBF{\"cmd\":\"cmd_a\"}",
      "{\"cmd\":\"cmd_\xff\"}",
  };
  for (const auto& body : malformed) EXPECT_FALSE(read_bridge_call(body)) << body;
}

}  // namespace
}  // namespace tembrel::shell
