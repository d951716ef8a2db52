#include "api/heartbeat/heartbeat.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tembrel::api::heartbeat {
namespace {

TEST(HeartbeatBody, MembersInOrderNullProjectAndLeftOutOptionals) {
  HeartbeatRequest idle;
  idle.timestamp = "2024-05-01T10:00:00+00:00";
  idle.clientVersion = "1.0.36";
  idle.os = "linux";
  EXPECT_EQ(heartbeat_body(idle),
            R"({"isTimerRunning":false,"projectId":null,"timestamp":"2024-05-01T10:00:00+00:00","clientVersion":"1.0.36","os":"linux"})");

  HeartbeatRequest running = idle;
  running.isTimerRunning = true;
  running.projectId = "p-\"1\"";
  running.activityPercent = 0;
  running.activeApp = "Text Editor";
  EXPECT_EQ(heartbeat_body(running),
            R"({"isTimerRunning":true,"projectId":"p-\"1\"","timestamp":"2024-05-01T10:00:00+00:00","activityPercent":0,)"
            R"("activeApp":"Text Editor","clientVersion":"1.0.36","os":"linux"})");
}

TEST(HeartbeatResponseReading, AcceptedShapes) {
  const std::string full =
      R"({"presence":[{"userId":"u1","name":"Ann","avatar":null,"isTimerRunning":true,"projectId":"p1",)"
      R"("projectName":"One","lastSeenAt":"yesterday","activityPercent":4294967295,"activeApp":"Mail","extra":{"x":1}}],"more":1})";
  auto r = read_heartbeat_response(full);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->presence.size(), 1u);
  EXPECT_EQ(r->presence[0].userId, "u1");
  EXPECT_EQ(r->presence[0].lastSeenAt, "yesterday");
  EXPECT_EQ(r->presence[0].activityPercent, 4294967295u);
  EXPECT_FALSE(r->presence[0].avatar);

  struct Case {
    const char* body;
    std::size_t members;
  };
  for (const Case& c : {Case{"{}", 0}, Case{" {\"presence\":[]} \n", 0},
                        Case{R"([[{"userId":"u","name":"n","isTimerRunning":false,"lastSeenAt":"t"}]])", 1},
                        Case{R"({"presence":[["u","n",null,false,null,null,"t"]]})", 1}}) {
    auto got = read_heartbeat_response(c.body);
    ASSERT_TRUE(got) << c.body << ": " << got.error();
    EXPECT_EQ(got->presence.size(), c.members) << c.body;
  }
}

TEST(HeartbeatResponseReading, RefusedShapes) {
  for (const char* body : {
           R"({"presence":null})",
           R"({"presence":[{"userId":"u","name":"n","isTimerRunning":false}]})",
           R"({"presence":[{"userId":null,"name":"n","isTimerRunning":false,"lastSeenAt":"t"}]})",
           R"({"presence":[{"userId":"u","name":"n","isTimerRunning":false,"lastSeenAt":"t","activityPercent":42.5}]})",
           R"({"presence":[{"userId":"u","name":"n","isTimerRunning":false,"lastSeenAt":"t","activityPercent":-1}]})",
           R"({"presence":[{"userId":"u","userId":"v","name":"n","isTimerRunning":false,"lastSeenAt":"t"}]})",
           R"({"presence":[]} x)",
           R"("text")",
       }) {
    EXPECT_FALSE(read_heartbeat_response(body)) << body;
  }
}

TEST(PresencePayload, NineKeysInOrderWithNulls) {
  MemberPresence p;
  p.userId = "u1";
  p.name = "Ann";
  p.lastSeenAt = "t";
  p.activityPercent = 7;
  EXPECT_EQ(presence_payload({p}).dump(),
            R"([{"userId":"u1","name":"Ann","avatar":null,"isTimerRunning":false,"projectId":null,"projectName":null,)"
            R"("lastSeenAt":"t","activityPercent":7,"activeApp":null}])");
}

}  // namespace
}  // namespace tembrel::api::heartbeat
