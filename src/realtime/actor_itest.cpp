#include "realtime/actor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/models/tracking_settings_cache.hpp"
#include "support/dev_service.hpp"
#include "support/test_store.hpp"
#include "support/wait_for.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::realtime {
namespace {

using namespace std::chrono_literals;
using tembrel::testing::ProfileRow;
using util::runtime::Task;

constexpr const char* kOrg = "123e4567-e89b-12d3-a456-426614174000";
constexpr const char* kOtherOrg = "223e4567-e89b-12d3-a456-426614174000";
constexpr int kTimeScale = 20;

// Real sleeping, every wait shortened by a factor, so that the actor's 10-, 30- and 60-second
// limits and its back-off run in a fraction of the time against a real server.
class ScaledTimers final : public util::runtime::Timers {
 public:
  const util::Clock& clock() const override { return *clock_; }
  Task<void> sleep_until(util::MonoTime deadline) override {
    co_await real_.sleep_for((deadline - clock_->now_mono()) / kTimeScale);
  }

 private:
  std::shared_ptr<const util::Clock> clock_ = util::system_clock();
  util::runtime::SteadyTimers real_{clock_};
};

// A listening socket that the kernel completes connections for and that never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::string api_base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct RealtimeActorTest : ::testing::Test {
  tembrel::testing::DevService service;
  tembrel::testing::TestStore store;
  ScaledTimers timers;
  log::LogCapture logs;
  util::runtime::Runtime rt;
  std::shared_ptr<db::models::RuntimeSettings> settings = std::make_shared<db::models::RuntimeSettings>();
  std::shared_ptr<app::state::ActiveSettingsOrgId> active_org = std::make_shared<app::state::ActiveSettingsOrgId>();
  std::shared_ptr<std::atomic<bool>> timer_running = std::make_shared<std::atomic<bool>>(false);
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<std::pair<std::string, std::int64_t>> project_refreshes;  // token, profile
  std::string api_base = service.api_base();
  std::int64_t profile = 0;
  std::string token;
  util::runtime::TaskHandle actor;

  void TearDown() override {
    if (!actor) return;
    actor.cancel();
    wait_until([&] { return actor.finished(); });
  }

  std::string issue_token() {
    return nlohmann::json::parse(service.control("account/issue").body)["access_token"].get<std::string>();
  }
  void sign_in() {
    token = issue_token();
    profile = store.sign_in(ProfileRow{}.remote_id("member-1").org_id(kOrg), {token, "refresh-1"});
  }
  void configure(const nlohmann::json& config) { ASSERT_EQ(service.control("realtime/config", config.dump()).status, 200); }
  void emit_event(const nlohmann::json& body) { ASSERT_EQ(service.control("realtime/emit", body.dump()).status, 200); }
  nlohmann::json state() { return nlohmann::json::parse(service.control_get("realtime/state").body); }
  bool joined(std::size_t n = 1) {
    const auto s = state();
    std::size_t accepted = 0;
    for (const auto& j : s["joins"]) accepted += j["accepted"].get<bool>();
    return accepted >= n && s["sessions"].get<int>() >= 1;
  }
  std::vector<std::string> emitted() {
    std::lock_guard l(mu);
    return events;
  }
  std::size_t requests_to(const std::string& path) {
    auto r = nlohmann::json::parse(service.control_get("requests?path=" + path).body);
    return r["requests"].size();
  }

  bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 15s) {
    return tembrel::testing::wait_for(pred, limit, 20ms);
  }
  bool logged(std::string_view part, std::chrono::milliseconds limit = 15s) {
    return wait_until([&] { return logs.contains(part); }, limit);
  }

  std::function<std::expected<ProjectCounts, std::string>()> project_answer = [] {
    return std::expected<ProjectCounts, std::string>(ProjectCounts{1, 3});
  };

  std::shared_ptr<db::HeldReleases> held_releases = std::make_shared<db::HeldReleases>();

  RealtimeInputs inputs() {
    RealtimeInputs in;
    in.pool = store.shared_pool();
    in.store = &store.auth();
    in.settings = settings;
    in.active_org = active_org;
    in.timer_running = timer_running;
    in.api.api_base_url = api_base;
    in.timers = &timers;
    in.clock = util::system_clock();  // the cache's fetch time: the service stand-in stamps real time
    in.emit_all = [this](std::string_view e, const nlohmann::ordered_json&) {
      std::lock_guard l(mu);
      events.emplace_back(e);
    };
    in.is_org_id = [](std::string_view t) { return util::is_uuid(t); };
    in.refresh_projects = [this](db::Pool&, const std::string& t,
                                 std::int64_t id) -> std::expected<ProjectCounts, std::string> {
      std::lock_guard l(mu);
      project_refreshes.emplace_back(t, id);
      return project_answer();
    };
    in.held_releases = held_releases;
    return in;
  }
  void start() { actor = util::runtime::spawn(rt.executor(), run_realtime_actor(inputs()), "realtime-under-test"); }
};

TEST_F(RealtimeActorTest, JoinsAtTheDerivedAddressWithItsTokenAndAnswersPings) {
  configure({{"pingIntervalMs", 150}, {"pingTimeoutMs", 1000}});
  sign_in();
  start();
  ASSERT_TRUE(wait_until([&] { return joined(); }));
  EXPECT_TRUE(logs.contains("[realtime] connecting to ws://127.0.0.1:" + std::to_string(service.port()) +
                            "/socket.io/?EIO=4&transport=websocket"));
  // The service counts the session before its acknowledgement reaches the actor, which logs on receipt.
  EXPECT_TRUE(logged("[realtime] connected to namespace /realtime"));
  EXPECT_FALSE(logs.contains(token));  // the join packet is never logged
  // Three pings answered: the server keeps the session and saw a pong after each.
  ASSERT_TRUE(wait_until([&] {
    const auto frames = state()["connections"][0]["frames"];
    return std::count(frames.begin(), frames.end(), "3") >= 3;
  }));
  const auto s = state();
  ASSERT_EQ(s["connections"].size(), 1u);
  EXPECT_EQ(s["connections"][0]["url"], "/socket.io/?EIO=4&transport=websocket");
  EXPECT_EQ(s["connections"][0]["frames"][0], "40/realtime,{\"token\":\"" + token + "\"}");
  EXPECT_EQ(s["sessions"], 1);
}

TEST_F(RealtimeActorTest, NotificationsRefreshSettingsAndProjects) {
  sign_in();
  service.control("account",
                  nlohmann::json{{"settings", {{kOrg, {{"idleTimeoutSeconds", 120}, {"screenshotsEnabled", false}}}}}}.dump());
  start();
  ASSERT_TRUE(wait_until([&] { return joined(); }));

  emit_event({{"event", "organization.settings.updated"}, {"data", {{"organizationId", kOtherOrg}}}});
  ASSERT_TRUE(wait_until([&] { return emitted().size() == 1; }));
  EXPECT_EQ(emitted()[0], "settings-updated");
  EXPECT_EQ(settings->get().idle_timeout_seconds, 120u);
  EXPECT_FALSE(settings->get().screenshots_enabled);
  auto cached = db::models::load_cached_tracking_settings(store.pool(), profile, kOrg);
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ((*cached)->idle_timeout_seconds, 120u);
  EXPECT_TRUE(logs.contains("[realtime] organization.settings.updated \u2014 re-fetching settings from REST"));
  EXPECT_TRUE(logs.contains("[realtime] applied \u2014 idle=120s, screenshot=fixed 10min, amount=3, legacy_interval=10min, "
                            "app_tracking=true, screenshots=false, idle_detection=true"));

  emit_event({{"event", "member.projects.changed"}});
  ASSERT_TRUE(wait_until([&] { return emitted().size() == 2; }));
  EXPECT_EQ(emitted()[1], "projects-updated");
  {
    std::lock_guard l(mu);
    ASSERT_EQ(project_refreshes.size(), 1u);
    EXPECT_EQ(project_refreshes[0], std::make_pair(token, profile));
  }
  EXPECT_TRUE(logs.contains("[realtime] member.projects.changed \u2014 projects refreshed: 3 across 1 org(s)"));
  EXPECT_EQ(state()["sessions"], 1);  // the session stays open through both
}

TEST_F(RealtimeActorTest, AnotherMembersSettingsAreIgnoredTheMembersOwnAreFetched) {
  sign_in();
  start();
  ASSERT_TRUE(wait_until([&] { return joined(); }));
  const auto fetches = [&] { return requests_to("/api/v1/organizations/" + std::string(kOrg) + "/members/settings/me"); };
  emit_event({{"event", "organization.member.settings.updated"}, {"data", {{"userId", "member-2"}}}});
  emit_event({{"event", "Organization.Settings.Updated"}});
  emit_event({{"event", "organization.member.settings.updated"}, {"data", {{"userId", "member-1"}}}});
  ASSERT_TRUE(wait_until([&] { return emitted().size() == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(emitted(), std::vector<std::string>{"settings-updated"});
  EXPECT_EQ(fetches(), 1u);
}

TEST_F(RealtimeActorTest, SettingsOfAnOrganisationNoLongerChosenAreCachedNotPutInForce) {
  sign_in();
  active_org->set(std::string(kOrg));
  service.control("account", nlohmann::json{{"settings", {{kOrg, {{"idleTimeoutSeconds", 77}}}}}}.dump());
  start();
  ASSERT_TRUE(wait_until([&] { return joined(); }));
  active_org->set(std::string(kOtherOrg));  // the member switched after the session began
  emit_event({{"event", "organization.settings.updated"}});
  ASSERT_TRUE(logged("cached, not applied"));
  auto cached = db::models::load_cached_tracking_settings(store.pool(), profile, kOrg);
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ((*cached)->idle_timeout_seconds, 77u);
  EXPECT_EQ(settings->get().idle_timeout_seconds, 300u);
  EXPECT_TRUE(emitted().empty());
}

TEST_F(RealtimeActorTest, ChangedSettingsAreAuditedWithWhetherTheTimerRuns) {
  sign_in();
  util::SystemClock clock;
  ASSERT_TRUE(db::models::save_tracking_settings_cache(store.pool(), *held_releases, profile, kOrg,
                                                       db::models::TrackingSettings{}, clock, false));
  service.control("account", nlohmann::json{{"settings", {{kOrg, {{"idleTimeoutSeconds", 120}}}}}}.dump());
  timer_running->store(true);
  start();
  ASSERT_TRUE(wait_until([&] { return joined(); }));
  emit_event({{"event", "organization.settings.updated"}});
  ASSERT_TRUE(logged("SETTINGS_CHANGED idle_timeout_seconds 300 -> 120 while_tracking=1"));
}

TEST_F(RealtimeActorTest, TokenRotationEndsTheSessionAndTheNextJoinsWithTheNewToken) {
  configure({{"pingIntervalMs", 150}, {"pingTimeoutMs", 1000}});
  sign_in();
  start();
  ASSERT_TRUE(wait_until([&] { return joined(); }));
  const std::string renewed = issue_token();
  ASSERT_TRUE(store.auth().save("member-1", {renewed, "refresh-2", std::nullopt, std::nullopt}));
  ASSERT_TRUE(logged("[realtime] token rotated \u2014 reconnecting"));
  ASSERT_TRUE(wait_until([&] { return joined(2); }));
  const auto joins = state()["joins"];
  EXPECT_EQ(joins[0]["token"], token);
  EXPECT_EQ(joins[1]["token"], renewed);
  EXPECT_EQ(state()["connections"][1]["frames"][0], "40/realtime,{\"token\":\"" + renewed + "\"}");

  // Signing out ends the session at the next ping, and nothing joins again.
  store.exec("UPDATE users SET is_active = 0");
  ASSERT_TRUE(logged("[realtime] user gone \u2014 disconnecting"));
  ASSERT_TRUE(wait_until([&] { return state()["sessions"] == 0; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(state()["joins"].size(), 2u);
}

TEST_F(RealtimeActorTest, ShortSessionsBackOff) {
  configure({{"dropAfterJoin", true}});
  sign_in();
  start();
  // Sessions of under 30 s: 1, 2, 4, 8, 16 s; the first of the run is not logged.
  ASSERT_TRUE(logged("reconnecting in 16s (short_sessions=5)", 30s));
  std::vector<std::string> backoff;
  for (const auto& m : logs.messages(kLogTarget))
    if (m.starts_with("[realtime] session lasted ")) backoff.push_back(m.substr(m.find(" \u2014 ")));
  ASSERT_GE(backoff.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(backoff.begin(), backoff.begin() + 4),
            (std::vector<std::string>{" \u2014 reconnecting in 2s (short_sessions=2)",
                                      " \u2014 reconnecting in 4s (short_sessions=3)",
                                      " \u2014 reconnecting in 8s (short_sessions=4)",
                                      " \u2014 reconnecting in 16s (short_sessions=5)"}));
  EXPECT_TRUE(logs.contains("[realtime] namespace disconnected by server: 41/realtime,"));
}

TEST_F(RealtimeActorTest, ServerDownRetriesEveryThirtySeconds) {
  api_base = "http://127.0.0.1:9/api/v1";
  sign_in();
  start();
  ASSERT_TRUE(wait_until([&] {
    std::size_t n = 0;
    for (const auto& m : logs.messages(kLogTarget)) n += m.starts_with("[realtime] ws connect failed: ");
    return n >= 2;
  }));
  EXPECT_TRUE(logs.contains("[realtime] ws connect failed: Connection refused \u2014 retry in 30s"));
}

TEST_F(RealtimeActorTest, JoinRefusedAndAnEscapedTokenThatCannotBreakThePacket) {
  const std::string odd = R"(tok"en\with"quotes)";
  store.sign_in(ProfileRow{}.remote_id("member-1").org_id(kOrg), {odd, "refresh-1"});
  start();
  ASSERT_TRUE(logged("[realtime] namespace connect rejected: 44/realtime,"));
  const auto joins = state()["joins"];
  ASSERT_GE(joins.size(), 1u);
  EXPECT_EQ(joins[0]["token"], odd);  // the server read the token back exactly
  EXPECT_FALSE(joins[0]["accepted"].get<bool>());
}

TEST_F(RealtimeActorTest, AServerThatNeverAnswersTheUpgradeDoesNotHoldTheActor) {
  SilentListener silent;
  api_base = silent.api_base();
  sign_in();
  start();
  ASSERT_TRUE(logged("[realtime] ws connect failed: websocket upgrade: operation timed out \u2014 retry in 30s", 10s))
      << ::testing::PrintToString(logs.messages(kLogTarget));
  // ... and it keeps trying.
  ASSERT_TRUE(wait_until([&] {
    std::size_t n = 0;
    for (const auto& m : logs.messages(kLogTarget)) n += m.starts_with("[realtime] connecting to ");
    return n >= 2;
  }));
}

TEST_F(RealtimeActorTest, NothingIsTriedWithoutAMemberOrAnOrganisation) {
  start();
  std::this_thread::sleep_for(300ms);  // about six minutes of the actor's time
  store.sign_in(ProfileRow{}.remote_id("member-1"), {issue_token(), "refresh-1"});  // signed in, but no organisation known
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(state()["connections"].empty());
  EXPECT_TRUE(logs.messages(kLogTarget).empty());
  active_org->set(std::string(kOrg));
  ASSERT_TRUE(wait_until([&] { return joined(); }));
}

// The notification half on its own: what a failure leaves in place.
TEST_F(RealtimeActorTest, NotificationFailuresKeepWhatIsInPlace) {
  sign_in();
  service.control("account", nlohmann::json{{"settings", {{kOrg, {{"idleTimeoutSeconds", 90}}}}}}.dump());
  const RealtimeInputs in = inputs();
  auto user = db::models::load_current_user(store.pool(), store.auth());
  ASSERT_TRUE(user && *user);
  const RealtimeSession session{**user, kOrg};
  const RealtimeSession unknown_org{**user, kOtherOrg};  // the stand-in has no settings for it
  const auto handle = [&](const RealtimeSession& s, const std::string& frame) {
    return util::runtime::block_on(rt, handle_realtime_frame(in, s, frame));
  };
  const std::string settings_event = R"(42/realtime,["organization.settings.updated"])";
  const std::string projects_event = R"(42/realtime,["member.projects.changed"])";

  // The fetch fails: settings, cache and windows untouched, the session goes on.
  EXPECT_EQ(handle(unknown_org, settings_event), FrameOutcome::Continue);
  EXPECT_TRUE(logs.contains("keeping last-known settings"));
  EXPECT_EQ(settings->get(), db::models::TrackingSettings{});
  auto cached = db::models::load_cached_tracking_settings(store.pool(), profile, kOtherOrg);
  EXPECT_TRUE(cached && !*cached);

  // An event packet with an acknowledgement id is not read.
  EXPECT_EQ(handle(session, R"(42/realtime,7["organization.settings.updated"])"), FrameOutcome::Continue);
  EXPECT_EQ(settings->get(), db::models::TrackingSettings{});

  // The cache cannot be written: the settings still go in force.
  store.exec("DROP TABLE tracking_settings_cache");
  EXPECT_EQ(handle(session, settings_event), FrameOutcome::Continue);
  EXPECT_EQ(settings->get().idle_timeout_seconds, 90u);

  // The project refresh fails: a warning, no event.
  project_answer = [] { return std::expected<ProjectCounts, std::string>(std::unexpected("organizations: 503")); };
  EXPECT_EQ(handle(session, projects_event), FrameOutcome::Continue);
  EXPECT_TRUE(logs.contains(
      "[realtime] member.projects.changed \u2014 project refresh failed, keeping the cached list: organizations: 503"));
  EXPECT_EQ(emitted(), std::vector<std::string>{"settings-updated"});

  // Signed out meanwhile: the session ends, without a word.
  store.exec("UPDATE users SET is_active = 0");
  logs.clear();
  EXPECT_EQ(handle(session, projects_event), FrameOutcome::EndSession);
  EXPECT_EQ(handle(session, settings_event), FrameOutcome::EndSession);
  EXPECT_EQ(logs.messages(kLogTarget), std::vector<std::string>{
                                           "[realtime] organization.settings.updated \u2014 re-fetching settings from REST"});
}

TEST_F(RealtimeActorTest, BinaryFramesAreSkippedANamespaceErrorEndsTheSession) {
  sign_in();
  start();
  ASSERT_TRUE(wait_until([&] { return joined(); }));
  const auto raw = [&](const nlohmann::json& body) { ASSERT_EQ(service.control("realtime/raw", body.dump()).status, 200); };
  raw({{"binary", true}});
  raw({{"text", R"(2/realtime,["member.projects.changed"])"}});
  ASSERT_TRUE(wait_until([&] { return emitted().size() == 1; }));  // read on after the binary frame
  raw({{"text", R"(4/realtime,{"message":"bad"})"}});
  ASSERT_TRUE(logged(R"([realtime] namespace error packet: 44/realtime,{"message":"bad"})"));
  ASSERT_TRUE(wait_until([&] { return joined(2); }));
}

// A message over the read limit ends the session as a websocket error; the next one joins.
TEST_F(RealtimeActorTest, AnOversizedMessageEndsTheSession) {
  sign_in();
  start();
  ASSERT_TRUE(wait_until([&] { return joined(); }));
  emit_event({{"event", "member.projects.changed"}, {"data", std::string(MAX_MESSAGE_BYTES + 1, 'x')}});
  ASSERT_TRUE(logged("[realtime] ws error: "));
  ASSERT_TRUE(wait_until([&] { return joined(2); }));
  std::lock_guard l(mu);
  EXPECT_TRUE(project_refreshes.empty());
}

}  // namespace
}  // namespace tembrel::realtime
