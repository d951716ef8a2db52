// The sync engine's token refresh, with the real session expiry behind a refused refresh token.
#include "sync/token_refresh.hpp"

#include <deque>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "app/session/expire.hpp"
#include "app/session/testing/account_cells.hpp"
#include "auth/refresh_guard.hpp"
#include "db/models/user.hpp"
#include "network/refresh.hpp"
#include "support/test_store.hpp"
#include "sync/testing/slots.hpp"
#include "util/log.hpp"
#include "util/runtime/testing/virtual_runtime.hpp"

namespace tembrel::sync {
namespace {

using namespace std::chrono_literals;
using util::runtime::Task;
namespace session = app::session;

api::auth::RefreshResponse pair(std::string access, std::string refresh, std::optional<std::uint64_t> life = 3600) {
  return {std::move(access), std::move(refresh), life, std::nullopt};
}

struct TokenRefreshTest : ::testing::Test {
  util::runtime::VirtualRuntime rt;
  tembrel::testing::TestStore store;
  std::deque<RefreshOutcome> answers;
  std::vector<std::string> sent;
  std::function<void()> during_request;  // runs while the request is "in flight"
  std::vector<std::string> emitted;
  std::shared_ptr<app::state::SignedIn> signed_in = std::make_shared<app::state::SignedIn>(true);
  int start_windows = 0;
  std::int64_t profile = 0;
  util::runtime::AsyncMutex refresh_lock;
  // The refresh guard and network context the engine and the account side share.
  session::AccountCells cells = session::testing::fresh_account_cells();

  TokenRefreshTest() {
    profile = store.sign_in(tembrel::testing::ProfileRow{}.remote_id("u-1"), {"old-access", "old-refresh", 100});
  }

  session::AccountEnv account() {
    session::AccountEnv a;
    a.cells = cells;
    a.pool = store.shared_pool();
    a.store = &store.auth();
    a.clock = util::system_clock();
    a.signed_in = signed_in;
    a.emit_all = [this](std::string_view e, const nlohmann::json&) { emitted.emplace_back(e); };
    a.show_start_window = [this] { ++start_windows; };
    return a;
  }

  TokenRefreshEnv env() {
    TokenRefreshEnv e;
    e.pool = store.shared_pool();
    e.store = &store.auth();
    e.clock = rt.shared_clock();
    e.refresh = [this](std::string token) -> Task<RefreshOutcome> {
      sent.push_back(token);
      if (during_request) during_request();
      auto a = answers.empty() ? RefreshOutcome(std::unexpected(api::ApiError::transport("no answer scripted")))
                               : answers.front();
      if (!answers.empty()) answers.pop_front();
      co_return a;
    };
    e.expire_session = [this]() { return session::expire_session(account()); };
    e.guard = cells.token_refresh;
    return e;
  }

  std::optional<std::string> refresh() { return rt.run(refresh_sync_token(env())); }
  std::optional<db::models::User> current() { return *db::models::load_current_user(store.pool(), store.auth()); }
  std::uint32_t failures() {
    return rt.run(
        [this]() -> Task<std::uint32_t> { co_return (co_await cells.token_refresh->failures.lock())->count; }());
  }
};

TEST_F(TokenRefreshTest, StoresTheNewPairWithItsExpiries) {
  answers.push_back(pair("new-access", "new-refresh", 3600));
  EXPECT_EQ(refresh(), "new-access");
  EXPECT_EQ(sent, std::vector<std::string>{"old-refresh"});
  const auto u = current();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->access_token, "new-access");
  EXPECT_EQ(u->refresh_token, "new-refresh");
  EXPECT_EQ(u->token_expires_at, 1'700'000'000 + 3600);
  EXPECT_EQ(u->refresh_token_expires_at, std::nullopt);

  answers.push_back(pair("a3", "r3", std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(refresh(), "a3");
  EXPECT_EQ(current()->token_expires_at, std::numeric_limits<std::int64_t>::max());
}

TEST_F(TokenRefreshTest, FiveFailuresThrottleForFiveMinutes) {
  for (int i = 0; i < 4; ++i) answers.push_back(std::unexpected(api::ApiError::http(500)));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(refresh(), std::nullopt);
  answers.push_back(std::unexpected(api::ApiError::transport("error sending request for url (x)")));
  EXPECT_EQ(refresh(), std::nullopt);  // the fifth still asks
  EXPECT_EQ(sent.size(), 5u);

  log::LogCapture logs;
  rt.advance(299s);
  EXPECT_EQ(refresh(), std::nullopt);
  EXPECT_EQ(sent.size(), 5u);
  EXPECT_TRUE(logs.contains("[sync] too many token refresh failures, skipping for 5 minutes"));

  rt.advance(1s);
  answers.push_back(pair("fresh", "r2"));
  EXPECT_EQ(refresh(), "fresh");
  EXPECT_EQ(sent.size(), 6u);
  EXPECT_EQ(failures(), 0u);
}

TEST_F(TokenRefreshTest, OnlyServerErrorsOtherThanRefusalAreReported) {
  log::LogCapture logs;
  answers.push_back(std::unexpected(api::ApiError::http(502)));
  EXPECT_EQ(refresh(), std::nullopt);
  EXPECT_TRUE(logs.contains("[sync] token refresh failed: 502"));
  answers.push_back(std::unexpected(api::ApiError::transport("timed out")));
  EXPECT_EQ(refresh(), std::nullopt);
  EXPECT_TRUE(logs.contains("[sync] token refresh failed (transient, will retry): timed out"));
  EXPECT_EQ(failures(), 2u);
  EXPECT_TRUE(current()) << "a failing refresh signs nobody out";
}

TEST_F(TokenRefreshTest, RefusedRefreshTokenEndsTheSessionKeepingUnsentWork) {
  for (std::uint16_t status : {401, 403}) {
    SCOPED_TRACE(status);
    rt.run([this]() -> Task<void> { *(co_await cells.token_refresh->failures.lock()) = {}; }());
    if (!current()) {
      store.exec("UPDATE users SET is_active = 1");
      ASSERT_TRUE(store.auth().save("u-1", {"old-access", "old-refresh", 100, std::nullopt}));
      signed_in->set(true);
      emitted.clear();
    }
    const auto slot = store.insert(testing::ten_minutes_ago().profile_id(profile));
    network::set_network_context(*cells.network, {"203.0.113.1", "aa:bb:cc:dd:ee:ff", std::nullopt});
    log::LogCapture logs;
    answers.push_back(std::unexpected(api::ApiError::http(status, "INVALID_REFRESH_TOKEN")));
    EXPECT_EQ(refresh(), std::nullopt);

    EXPECT_FALSE(current());
    EXPECT_FALSE(std::filesystem::exists(*store.auth().profile_account_path("u-1")));
    EXPECT_FALSE(signed_in->get());
    EXPECT_EQ(emitted, std::vector<std::string>{"session-expired"});
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM time_slots WHERE id = ? AND synced = 0", {slot}), 1);
    EXPECT_EQ(cells.network->current(), network::disabled_network_snapshot());
    EXPECT_TRUE(logs.contains("[session] session expired \u2014 signed out, unsent work kept"));
    EXPECT_EQ(failures(), std::numeric_limits<std::uint32_t>::max());

    // Throttled for the next five minutes, without asking the service.
    const auto asked = sent.size();
    rt.advance(200s);
    EXPECT_EQ(refresh(), std::nullopt);
    EXPECT_EQ(sent.size(), asked);
    rt.advance(100s);
  }
}

TEST_F(TokenRefreshTest, RefusalAfterAConcurrentRotationAdoptsTheNewPair) {
  during_request = [this] { ASSERT_TRUE(store.auth().save("u-1", {"rotated-access", "rotated-refresh", 9, std::nullopt})); };
  answers.push_back(std::unexpected(api::ApiError::http(401)));
  EXPECT_EQ(refresh(), "rotated-access");
  EXPECT_TRUE(current());
  EXPECT_TRUE(emitted.empty());
  EXPECT_EQ(failures(), 0u);
}

TEST_F(TokenRefreshTest, NoUserNoRequest) {
  store.exec("UPDATE users SET is_active = 0");
  EXPECT_EQ(refresh(), std::nullopt);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(failures(), 0u);
}

TEST_F(TokenRefreshTest, AfterUnauthorizedReusesATokenRefreshedMeanwhile) {
  EXPECT_EQ(rt.run(refresh_after_unauthorized("stale-token", env(), refresh_lock)), "old-access");
  EXPECT_TRUE(sent.empty());
  answers.push_back(pair("new-access", "new-refresh"));
  EXPECT_EQ(rt.run(refresh_after_unauthorized("old-access", env(), refresh_lock)), "new-access");
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_FALSE(refresh_lock.is_locked());
}

}  // namespace
}  // namespace tembrel::sync
