// Login completion, logout, profile refresh and the current user against a real store and a
// scripted service.
#include "app/session/session.hpp"
#include "app/session/testing/account_cells.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "api/testing/fake_service.hpp"
#include "db/models/tracking_settings_cache.hpp"
#include "db/testing/raw_rows.hpp"
#include "support/store_rows.hpp"
#include "support/test_store.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"
#include "util/runtime/notify.hpp"
#include "util/testing/manual_clock.hpp"

namespace tembrel::app::session {
namespace {

using namespace std::chrono_literals;
namespace rt = util::runtime;
namespace m = db::models;
using api::testing::FakeReply;
using api::testing::FakeService;
using api::testing::RecordedRequest;

constexpr const char* kOrg = "123e4567-e89b-12d3-a456-426614174000";

class SessionFixture : public ::testing::Test {
 public:
  SessionFixture() {
    service.set_handler([this](const RecordedRequest& r) -> FakeReply {
      std::lock_guard l(mu);
      if (auto waiting = arrivals.find(r.method + " " + r.target); waiting != arrivals.end()) {
        waiting->second.set_value();
        arrivals.erase(waiting);
      }
      auto it = replies.find(r.method + " " + r.target);
      if (it == replies.end()) return {404, ""};
      if (it->second.size() > 1) {
        auto front = it->second.front();
        it->second.erase(it->second.begin());
        return front;
      }
      return it->second.front();
    });
  }
  void script(const std::string& key, std::vector<FakeReply> r) {
    std::lock_guard l(mu);
    replies[key] = std::move(r);
  }
  // Ready once the stand-in has the next request for `key` (before it answers).
  std::future<void> arrival(const std::string& key) {
    std::lock_guard l(mu);
    return arrivals[key].get_future();
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  AccountEnv env() {
    AccountEnv e;
    e.cells = account_cells;
    e.api = api::ApiConfig{service.api_base()};
    e.pool = pool;
    e.store = &store;
    e.clock = clock;
    e.signed_in = signed_in;
    e.runtime_settings = runtime_settings;
    e.active_org = active_org;
    e.emit_all = [this](std::string_view ev, const nlohmann::json& p) { events.emplace_back(std::string(ev), p.dump()); };
    e.show_start_window = [this] { ++start_windows; };
    e.autostart_enable = [this]() -> std::expected<void, std::string> {
      if (runtime.on_worker_thread()) ++autostart_file_work_on_workers;
      if (autostart_fails) return std::unexpected(std::string("no autostart folder"));
      return {};
    };
    e.autostart_disable = e.autostart_enable;
    e.save_autostart_pref = [this](bool v) {
      if (runtime.on_worker_thread()) ++autostart_file_work_on_workers;
      autostart_pref = v;
    };
    e.save_active_profile = [this](const std::optional<m::User>& u) -> std::expected<void, std::string> {
      active_profile = u ? std::optional<std::int64_t>(u->id) : std::nullopt;
      return {};
    };
    return e;
  }
  template <class T>
  T run(rt::Task<T> t) {
    return rt::block_on(runtime, std::move(t));
  }
  // Signs a member in through login completion with the given token pair.
  m::User sign_in(const std::string& access = "acc-1", const std::string& refresh = "ref-1") {
    api::auth::LoginResponse login{access, refresh, 3600, std::nullopt, {"u-1", "a@b", "Ann", {}, {}, {}, "USER", "2024-01-01"}};
    auto u = run(complete_login(login, env()));
    EXPECT_TRUE(u) << u.error();
    return *u;
  }
  std::optional<db::ProfileAuthState> tokens(const std::string& remote_id = "u-1") {
    auto r = store.read(remote_id);
    return r ? *r : std::nullopt;
  }

  tembrel::testing::TestStore test_store;
  const tembrel::testing::TempDir& dir = test_store.dir();
  const db::ProfileAuthStore& store = test_store.auth();
  std::shared_ptr<db::Pool> pool = test_store.shared_pool();
  std::shared_ptr<util::ManualClock> clock = std::make_shared<util::ManualClock>();
  rt::Runtime runtime;
  FakeService service;
  std::mutex mu;
  std::map<std::string, std::vector<FakeReply>> replies;
  std::map<std::string, std::promise<void>> arrivals;
  std::shared_ptr<state::SignedIn> signed_in = std::make_shared<state::SignedIn>(false);
  AccountCells account_cells = testing::fresh_account_cells();
  std::shared_ptr<db::models::RuntimeSettings> runtime_settings =
      std::make_shared<db::models::RuntimeSettings>(m::TrackingSettings{});
  std::shared_ptr<state::ActiveSettingsOrgId> active_org = std::make_shared<state::ActiveSettingsOrgId>();
  std::vector<std::pair<std::string, std::string>> events;
  int start_windows = 0;
  bool autostart_fails = false;
  std::optional<bool> autostart_pref;
  int autostart_file_work_on_workers = 0;  // the entry and the preference are files: never on a worker
  std::optional<std::int64_t> active_profile;
  std::optional<std::expected<void, std::string>> refresh_result;
  log::LogCapture logs;
};

TEST_F(SessionFixture, LoginStoresTokenFileRowManifestAndSettings) {
  script("GET /api/v1/organizations", {{200, std::string(R"([{"id":")") + kOrg + R"(","name":"Org"}])"}});
  script(std::string("GET /api/v1/organizations/") + kOrg + "/members/me", {{200, R"({"id":"mem-9"})"}});
  script(std::string("GET /api/v1/organizations/") + kOrg + "/members/settings/me", {{200, R"({"idleTimeoutSeconds":600})"}});
  auto user = sign_in();
  EXPECT_EQ(user.remote_id, "u-1");
  EXPECT_EQ(user.name, "Ann");
  EXPECT_EQ(user.org_id, kOrg);
  EXPECT_EQ(user.org_name, "Org");
  EXPECT_EQ(user.member_id, "mem-9");
  EXPECT_EQ(user.is_active, 1);
  EXPECT_EQ(user.access_token, "");
  EXPECT_EQ(user.created_at, "2024-01-01");
  EXPECT_EQ(user.last_used_at, "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(autostart_pref, true);
  EXPECT_EQ(autostart_file_work_on_workers, 0);
  auto t = tokens();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->access_token, "acc-1");
  EXPECT_EQ(t->token_expires_at, 1'700'000'000 + 3600);
  EXPECT_EQ(t->refresh_token_expires_at, std::nullopt);
  EXPECT_EQ(active_profile, user.id);
  EXPECT_EQ(autostart_pref, true);
  EXPECT_EQ(runtime_settings->get().idle_timeout_seconds, 600u);
  EXPECT_EQ(active_org->get(), kOrg);
  EXPECT_TRUE(logs.contains("[login] fetched member_id: mem-9"));

  // Signing in again keeps the row's id; another member gets a new row and the first goes inactive.
  auto again = sign_in("acc-2", "ref-2");
  EXPECT_EQ(again.id, user.id);
  api::auth::LoginResponse other{"acc-3", "ref-3", std::nullopt, std::nullopt, {"u-2", "c@d", {}, "Bo", "Lu", {}, "USER", {}}};
  auto second = run(complete_login(other, env()));
  ASSERT_TRUE(second);
  EXPECT_NE(second->id, user.id);
  EXPECT_EQ(second->name, "Bo Lu");
  EXPECT_EQ(second->created_at, "");
  auto active = db::testing::fetch_all(*pool, "SELECT remote_id FROM users WHERE is_active = 1");
  ASSERT_EQ(active->size(), 1u);
  EXPECT_EQ(std::get<std::string>((*active)[0][0]), "u-2");
}

TEST_F(SessionFixture, LoginWithoutOrganisationsKeepsSettingsAndAnOverlongLifetimeSaturates) {
  script("GET /api/v1/organizations", {{500, ""}});
  autostart_fails = true;
  active_org->set(std::string("previous"));
  api::auth::LoginResponse login{"a", "r", UINT64_MAX, UINT64_MAX - 5, {"u-1", "a@b", {}, {}, {}, {}, "USER", {}}};
  auto user = run(complete_login(login, env()));
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->org_id, std::nullopt);
  EXPECT_EQ(active_org->get(), "previous");
  EXPECT_EQ(autostart_pref, std::nullopt);
  EXPECT_EQ(tokens()->token_expires_at, INT64_MAX);
  EXPECT_EQ(tokens()->refresh_token_expires_at, INT64_MAX);
  EXPECT_TRUE(logs.contains("[login] could not read organizations, projects left as cached: Failed to fetch organizations: 500 Internal Server Error"));
  EXPECT_TRUE(logs.contains("[autostart] failed to enable at login: no autostart folder"));
}

TEST_F(SessionFixture, CurrentUserIsNullOrFourteenMembersWithoutTokens) {
  auto none = run(cmd_get_current_user(env()));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  script("GET /api/v1/organizations", {{200, "[]"}});
  sign_in("acc-SECRET", "ref-SECRET");
  auto j = run(cmd_get_current_user(env()));
  ASSERT_TRUE(j);
  std::vector<std::string> keys;
  for (auto it = j->begin(); it != j->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "remote_id", "email", "name", "avatar", "role", "created_at", "org_id",
                                            "org_name", "token_expires_at", "refresh_token_expires_at", "member_id",
                                            "is_active", "last_used_at"}));
  EXPECT_TRUE((*j)["avatar"].is_null());
  EXPECT_TRUE((*j)["org_id"].is_null());
  EXPECT_EQ(j->dump().find("SECRET"), std::string::npos);
}

// What the interface reads of the member in each keyring state: the member as the store names
// them while the keyring holds the tokens back (the record carries no token either way), a
// refusal with its kind when a token cannot be read at all.
TEST_F(SessionFixture, CurrentUserInEachKeyringState) {
  using platform::KeyringState;
  test_store.sign_in(tembrel::testing::ProfileRow{}.id(7).remote_id("u-1").name("Ann"));
  struct Case {
    KeyringState state;
    const char* answer;
  };
  const std::string ann = R"("remote_id":"u-1")";
  for (const Case c : {Case{KeyringState::unlocked, "member"}, Case{KeyringState::waiting, "member"},
                       Case{KeyringState::locked, "member"}, Case{KeyringState::dismissed, "member"},
                       Case{KeyringState::no_provider, "member"}, Case{KeyringState::unreadable, "refusal"}}) {
    const auto name = platform::keyring_state_name(c.state);
    if (c.state == KeyringState::unlocked) {
      test_store.protection().set_available();
    } else {
      test_store.protection().set_state(c.state, "the keyring of the case");
    }
    auto j = run(cmd_get_current_user(env()));
    if (std::string_view(c.answer) == "member") {
      ASSERT_TRUE(j) << name << ": " << j.error().dump();
      EXPECT_NE(j->dump().find(ann), std::string::npos) << name;
    } else {
      ASSERT_FALSE(j) << name;
      EXPECT_EQ(j.error().dump(),
                R"({"reason":"TOKENS_UNREADABLE","keyring":"unreadable","message":"encountered unexpected or invalid data: the keyring of the case"})")
          << name;
    }
  }
}

TEST_F(SessionFixture, ProfileRefreshOn401RefreshesOnceRetriesAndStoresTokens) {
  script("GET /api/v1/organizations", {{200, "[]"}});
  sign_in();
  script("GET /api/v1/users/u-1", {{401, R"({"code":"TOKEN_EXPIRED"})"}, {200, R"({"id":"u-1","email":"new@b","role":"USER","name":"Ann"})"}});
  script("POST /api/v1/auth/refresh", {{200, R"({"access_token":"acc-2","refresh_token":"ref-2","expires_in":60})"}});
  service.requests();
  const auto before = sent().size();
  auto r = run(refresh_user_profile(env()));
  ASSERT_TRUE(r) << r.error();
  auto calls = sent();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()),
            (std::vector<std::string>{"GET /api/v1/users/u-1", "POST /api/v1/auth/refresh", "GET /api/v1/users/u-1"}));
  EXPECT_EQ(service.requests().back().headers.at("authorization"), "Bearer acc-2");
  EXPECT_EQ(tokens()->refresh_token, "ref-2");
  EXPECT_EQ(tokens()->token_expires_at, 1'700'000'060);
  EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{{"user-updated", "null"}}));
  EXPECT_TRUE(logs.contains("[user] profile refresh unauthorized — refreshing token and retrying once"));

  // A second 401 after the refresh ends it with that error; the new pair stays.
  script("GET /api/v1/users/u-1", {{401, ""}, {401, R"({"code":"STILL"})"}});
  script("POST /api/v1/auth/refresh", {{200, R"({"access_token":"acc-3","refresh_token":"ref-3"})"}});
  auto failed = run(refresh_user_profile(env()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "401 STILL");
  EXPECT_EQ(tokens()->refresh_token, "ref-3");
}

TEST_F(SessionFixture, ProfileRefreshOutcomes) {
  script("GET /api/v1/organizations", {{200, "[]"}});
  sign_in();
  struct Case {
    std::string name;
    FakeReply user_reply;
    bool ok;
    std::string error;
    bool event;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"unchanged", {200, R"({"id":"u-1","email":"a@b","role":"USER","name":"Ann","firstName":"X"})"}, true, "", false, ""},
      {"another member", {200, R"({"id":"u-9","email":"z@b","role":"USER"})"}, true, "", false,
       "[user] profile refresh id mismatch — requested u-1, server returned u-9 — ignoring"},
      {"forbidden", {403, R"({"code":"NO"})"}, false, "403 NO", false, ""},
      {"server error", {500, ""}, false, "500", false, ""},
      {"avatar added", {200, R"({"id":"u-1","email":"a@b","role":"USER","name":"Ann","avatar":"http://p"})"}, true, "", true,
       "[user] profile refreshed — name/avatar updated"},
  };
  for (const auto& c : cases) {
    events.clear();
    script("GET /api/v1/users/u-1", {c.user_reply});
    auto r = run(refresh_user_profile(env()));
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
    EXPECT_EQ(events.size(), c.event ? 1u : 0u) << c.name;
    if (!c.log.empty()) {
      EXPECT_TRUE(logs.contains(c.log)) << c.name;
    }
  }
  EXPECT_EQ(tokens()->refresh_token, "ref-1");
  auto avatar = run(cmd_get_current_user(env()));
  EXPECT_EQ((*avatar)["avatar"], "http://p");
}

TEST_F(SessionFixture, RefreshCommandIsThrottledForFiftyNineSeconds) {
  script("GET /api/v1/organizations", {{200, "[]"}});
  sign_in();
  script("GET /api/v1/users/u-1", {{200, R"({"id":"u-1","email":"a@b","role":"USER","name":"Ann"})"}});
  auto user_reads = [&] {
    auto s = sent();
    return std::count(s.begin(), s.end(), "GET /api/v1/users/u-1");
  };
  ASSERT_TRUE(run(cmd_refresh_user(env())));
  EXPECT_EQ(user_reads(), 1);
  clock->advance(59s);
  ASSERT_TRUE(run(cmd_refresh_user(env())));
  EXPECT_EQ(user_reads(), 1);
  clock->advance(1s);
  ASSERT_TRUE(run(cmd_refresh_user(env())));
  EXPECT_EQ(user_reads(), 2);
  // A clock set back lets the next command through.
  clock->set_utc(clock->now_utc() - 3600s);
  ASSERT_TRUE(run(cmd_refresh_user(env())));
  EXPECT_EQ(user_reads(), 3);
  // Logout resets the throttle.
  ASSERT_TRUE(run(cmd_logout(env())));
  EXPECT_EQ(account_cells.last_user_refresh->load(), 0);
}

TEST_F(SessionFixture, LogoutKeepsUnsentWorkAndRemovesTheTokenFileEvenWithTheServiceDown) {
  script("GET /api/v1/organizations", {{200, "[]"}});
  auto user = sign_in();
  const auto unsent_file = dir.path() / "a.jpg";
  tembrel::testing::write_file(unsent_file, "jpeg");
  using tembrel::testing::NoteRow;
  using tembrel::testing::ScreenshotRow;
  using tembrel::testing::SlotRow;
  using tembrel::testing::SyncState;
  using enum SyncState;
  auto c = pool->acquire();
  const auto slot = [](std::int64_t id, SyncState synced, std::int64_t profile) {
    return SlotRow{}.id(id).project_id("p").started_at("t").synced(synced).profile_id(profile);
  };
  const auto note = [&](const char* id, SyncState synced) {
    return NoteRow{}.client_note_id(id).profile_id(user.id).project_id("p").content("x").created_at("t").synced(synced);
  };
  for (const auto& row : std::vector<tembrel::testing::StoreRow>{
           slot(1, Pending, user.id).ended_at("t2").duration_secs(60), slot(2, Synced, user.id), slot(3, Held, user.id),
           slot(4, Pending, 999),
           ScreenshotRow{}.time_slot_id(1).file_path(unsent_file.string()).taken_at("t"), note("n1", Pending),
           note("n2", Synced)})
    tembrel::testing::insert(**c, row);
  c = std::move(*pool->acquire());

  signed_in->set(true);
  auto e = env();
  e.api.api_base_url = "http://127.0.0.1:1/api/v1";  // the service cannot be reached
  auto r = run(cmd_logout(e));
  ASSERT_TRUE(r) << r.error();

  auto count = [&](const std::string& sql) { return std::get<std::int64_t>((**db::testing::fetch_optional(*pool, sql))[0]); };
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_slots"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM screenshots"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 2);
  EXPECT_TRUE(std::filesystem::exists(unsent_file));
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE is_active = 1"), 0);
  EXPECT_FALSE(tokens().has_value());
  EXPECT_FALSE(signed_in->get());
  EXPECT_EQ(active_profile, std::nullopt);
  EXPECT_EQ(start_windows, 1);
  EXPECT_EQ(autostart_pref, false);
  EXPECT_EQ(autostart_file_work_on_workers, 0);
  EXPECT_TRUE(logs.contains("[logout] server session not revoked (error sending request for url (http://127.0.0.1:1/api/v1/auth/logout)) — signing out locally anyway"));
  EXPECT_TRUE(logs.contains("[logout] 2 unsent item(s) kept for this member's next sign-in"));
  EXPECT_FALSE(logs.contains("deleted"));

  // Nobody signed in: no service call, still null.
  const auto before = service.requests().size();
  EXPECT_TRUE(run(cmd_logout(env())));
  EXPECT_EQ(service.requests().size(), before);
}

TEST_F(SessionFixture, LogoutRevokesWithTheStoredTokens) {
  script("GET /api/v1/organizations", {{200, "[]"}});
  sign_in("acc-1", "ref-1");
  script("POST /api/v1/auth/logout", {{204, ""}});
  ASSERT_TRUE(run(cmd_logout(env())));
  auto req = service.requests().back();
  EXPECT_EQ(req.target, "/api/v1/auth/logout");
  EXPECT_EQ(req.headers.at("authorization"), "Bearer acc-1");
  EXPECT_EQ(req.body, R"({"refreshToken":"ref-1"})");
  EXPECT_TRUE(logs.contains("[logout] server session revoked"));
}

TEST_F(SessionFixture, ARefreshThatFindsNobodySignedInStoresNothing) {
  script("GET /api/v1/organizations", {{200, "[]"}});
  sign_in();
  // The first read is refused while the member signs out; the refresh must not bring the token file back.
  script("GET /api/v1/users/u-1", {{401, "", "X", 300ms}});
  auto refresh = rt::spawn(runtime.executor(), [](SessionFixture* f) -> rt::Task<void> {
    f->refresh_result = co_await refresh_user_profile(f->env());
  }(this));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(run(cmd_logout(env())));
  rt::block_on(runtime, refresh.join());
  ASSERT_TRUE(refresh_result && !*refresh_result);
  EXPECT_FALSE(tokens().has_value());
  auto s = sent();
  EXPECT_EQ(std::count(s.begin(), s.end(), "POST /api/v1/auth/refresh"), 0);
}

TEST_F(SessionFixture, ATokenRotatedElsewhereMeanwhileIsReusedWithoutARefresh) {
  script("GET /api/v1/organizations", {{200, "[]"}});
  sign_in("acc-1", "ref-1");
  script("GET /api/v1/users/u-1", {{401, "", "X", 300ms}, {200, R"({"id":"u-1","email":"a@b","role":"USER","name":"Ann"})"}});
  auto first_read = arrival("GET /api/v1/users/u-1");
  auto refresh = rt::spawn(runtime.executor(), [](SessionFixture* f) -> rt::Task<void> {
    f->refresh_result = co_await refresh_user_profile(f->env());
  }(this));
  ASSERT_EQ(first_read.wait_for(10s), std::future_status::ready);
  // Another part of the program renews the pair while the first read is under way.
  ASSERT_TRUE(db::store_user_tokens(*pool, "u-1", {"acc-other", "ref-other", std::nullopt, std::nullopt}, store));
  rt::block_on(runtime, refresh.join());
  ASSERT_TRUE(refresh_result && *refresh_result) << refresh_result->error();
  auto s = sent();
  EXPECT_EQ(std::count(s.begin(), s.end(), "POST /api/v1/auth/refresh"), 0);
  EXPECT_EQ(service.requests().back().headers.at("authorization"), "Bearer acc-other");
  EXPECT_TRUE(logs.contains("[user] token already rotated by another path — reusing it"));
}

TEST_F(SessionFixture, StopAndWaitReturnsOnConfirmationOnAGoneActorAndAfterThreeSeconds) {
  auto cells = timer::make_timer_cells();
  // The actor confirms this Stop.
  std::thread actor([&] {
    timer::TimerCommand cmd;
    if (cells.inbox->recv_until(std::chrono::steady_clock::now() + 5s, cmd) == timer::RecvStatus::Received)
      cells.handle.stopped->notify_one(cmd.ticket);
  });
  stop_timer_and_wait(cells.handle);
  actor.join();
  EXPECT_FALSE(logs.contains("[session]"));

  // Nobody confirms: back after 3 seconds with the warning.
  auto t0 = std::chrono::steady_clock::now();
  stop_timer_and_wait(cells.handle);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 2900ms);
  EXPECT_TRUE(logs.contains("[session] timer did not confirm the stop within 3s"));

  // A busy actor that never takes the Stop: the same single warning.
  logs.clear();
  std::uint64_t filler = 0;
  while (cells.inbox->send_stop(0s, filler) == timer::SendStatus::Sent) {
  }
  stop_timer_and_wait(cells.handle);
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"[session] timer did not confirm the stop within 3s"});

  cells.inbox->close();
  t0 = std::chrono::steady_clock::now();
  stop_timer_and_wait(cells.handle);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_TRUE(logs.contains("[session] timer actor gone, nothing to stop: channel closed"));
}

}  // namespace
}  // namespace tembrel::app::session
