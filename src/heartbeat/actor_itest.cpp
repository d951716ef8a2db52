#include "heartbeat/actor.hpp"

#include <deque>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/testing/fake_service.hpp"
#include "support/test_store.hpp"
#include "util/log.hpp"
#include "util/runtime/testing/virtual_runtime.hpp"

namespace tembrel::heartbeat {
namespace {

using namespace std::chrono_literals;
using api::testing::FakeReply;
using api::testing::FakeService;
using api::testing::RecordedRequest;

constexpr const char* kPresence =
    R"({"presence":[{"activeApp":"Mail","userId":"u-2","name":"Bo","isTimerRunning":true,"lastSeenAt":"2024-05-01T09:59:00Z",)"
    R"("projectName":"Two","unknown":[1,2]}]})";

struct HeartbeatActorTest : ::testing::Test {
  util::runtime::VirtualRuntime rt;
  tembrel::testing::TestStore store;
  FakeService service;
  std::mutex mu;
  std::deque<FakeReply> replies;  // then {"presence":[]}
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  HeartbeatInputs in;

  HeartbeatActorTest() {
    service.set_handler([this](const RecordedRequest&) {
      std::lock_guard l(mu);
      if (replies.empty()) return FakeReply{200, R"({"presence":[]})"};
      auto r = replies.front();
      replies.pop_front();
      return r;
    });
    in.pool = store.shared_pool();
    in.store = &store.auth();
    in.running = std::make_shared<std::atomic<bool>>(false);
    in.project_id = std::make_shared<timer::ProjectIdCell>(std::string("proj-1"));
    in.activity = std::make_shared<timer::ActivityRecord>();
    in.active_app = std::make_shared<timer::ActiveAppCell>();
    in.api.api_base_url = service.api_base();
    in.clock = rt.shared_clock();
    in.timers = &rt.timers();
    in.emit_all = [this](std::string_view e, const nlohmann::ordered_json& p) { events.emplace_back(e, p); };
  }

  api::HttpClient client() {
    return *api::HttpClient::build({std::chrono::milliseconds(HEARTBEAT_TIMEOUT_SECS), api::client_type_headers()});
  }
  void beat(bool running) {
    auto c = client();
    rt.run(run_beat(in, c, running));
  }
  std::vector<nlohmann::json> bodies() {
    std::vector<nlohmann::json> out;
    for (const auto& r : service.requests()) out.push_back(nlohmann::json::parse(r.body));
    return out;
  }
};

TEST_F(HeartbeatActorTest, PostsWithTokenAndHeadersAndPassesPresenceOn) {
  store.sign_in(tembrel::testing::ProfileRow{}.remote_id("remote-1"), {"tok-1", "ref-1"});
  {
    std::lock_guard l(mu);
    replies.push_back({200, kPresence});
  }
  in.running->store(true);
  beat(true);
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/users/heartbeat");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].headers.at("x-client-type"), "DESKTOP");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"isTimerRunning":true,"projectId":"proj-1","timestamp":"2023-11-14T22:13:20+00:00","activityPercent":0,)"
            R"("clientVersion":"1.0.36","os":"linux"})");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "team-presence");
  EXPECT_EQ(events[0].second.dump(),
            R"([{"userId":"u-2","name":"Bo","avatar":null,"isTimerRunning":true,"projectId":null,"projectName":"Two",)"
            R"("lastSeenAt":"2024-05-01T09:59:00Z","activityPercent":null,"activeApp":"Mail"}])");

  // An empty list, or an answer that cannot be read, emits nothing.
  {
    std::lock_guard l(mu);
    replies.push_back({200, R"({"presence":[{"userId":"u"}]})"});
  }
  beat(false);
  beat(false);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(HeartbeatActorTest, ProjectNotFoundRetriesOnceWithoutProject) {
  store.sign_in(tembrel::testing::ProfileRow{}.remote_id("remote-1"), {"tok-1", "ref-1"});
  struct Case {
    std::vector<FakeReply> answers;
    std::size_t requests;
    const char* last_log;
  };
  const std::vector<Case> cases{
      {{{400, "Project not found"}}, 2, nullptr},
      {{{404, R"({"code":"PROJECT_NOT_FOUND"})"}}, 2, nullptr},
      {{{400, "Project not found"}, {400, "Project not found"}}, 2, "[heartbeat] failed: 400 PROJECT_NOT_FOUND"},
      {{{400, "project not found"}}, 1, "[heartbeat] failed: 400"},
      {{{401, R"({"code":"UNAUTHORIZED"})"}}, 1, "[heartbeat] 401 \u2014 awaiting token refresh by sync actor"},
      {{{503, R"({"error":{"code":"DOWN"}})"}}, 1, "[heartbeat] failed: 503 DOWN"},
  };
  for (const auto& c : cases) {
    const auto before = service.requests().size();
    {
      std::lock_guard l(mu);
      replies.assign(c.answers.begin(), c.answers.end());
    }
    log::LogCapture logs;
    beat(true);
    const auto all = bodies();
    ASSERT_EQ(all.size() - before, c.requests) << c.answers[0].body;
    if (c.requests == 2) {
      auto first = all[before], second = all[before + 1];
      EXPECT_EQ(first["projectId"], "proj-1");
      EXPECT_TRUE(second["projectId"].is_null());
      first.erase("projectId");
      second.erase("projectId");
      EXPECT_EQ(first, second);  // same timestamp and everything else
    }
    if (c.last_log) {
      EXPECT_EQ(logs.records().back().message, c.last_log) << c.answers[0].body;
    }
  }
}

TEST_F(HeartbeatActorTest, NobodySignedInSendsNothing) {
  beat(false);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(HeartbeatActorTest, OfflineIsOneWarningPerBeat) {
  store.sign_in(tembrel::testing::ProfileRow{}.remote_id("remote-1"), {"tok-1", "ref-1"});
  in.api.api_base_url = "http://127.0.0.1:9/api/v1";
  log::LogCapture logs;
  beat(true);
  ASSERT_FALSE(logs.records().empty());
  EXPECT_TRUE(logs.records().back().message.starts_with("[heartbeat] failed: error sending request for url"))
      << logs.records().back().message;
}

// The actor over an hour of virtual time: the idle pace, then every tick while the timer runs.
TEST_F(HeartbeatActorTest, ActorKeepsItsPaceOverAnHour) {
  store.sign_in(tembrel::testing::ProfileRow{}.remote_id("remote-1"), {"tok-1", "ref-1"});
  auto task = rt.spawn(run_heartbeat_actor(in));
  rt.run_until_idle();
  EXPECT_EQ(service.requests().size(), 1u);  // at once
  rt.advance(3600s - 1s);
  EXPECT_EQ(service.requests().size(), 12u);  // 0, 300, ..., 3300
  in.running->store(true);
  rt.advance(1s);   // tick at 3600 s
  rt.advance(60s);  // three more
  const auto all = bodies();
  ASSERT_EQ(all.size(), 16u);
  EXPECT_FALSE(all[11]["isTimerRunning"].get<bool>());
  EXPECT_TRUE(all[12]["isTimerRunning"].get<bool>());
  EXPECT_EQ(all[15]["timestamp"], "2023-11-14T23:14:20+00:00");
  task.cancel();
  rt.run_until_idle();
}

}  // namespace
}  // namespace tembrel::heartbeat
