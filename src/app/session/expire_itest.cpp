// The end of an expired session and the refresh throttle around sign-ins, against a real store.
#include "app/session/expire.hpp"
#include "app/session/testing/account_cells.hpp"

#include <gtest/gtest.h>

#include "api/testing/fake_service.hpp"
#include "auth/refresh_guard.hpp"
#include "db/testing/raw_rows.hpp"
#include "support/test_store.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::app::session {
namespace {

namespace rt = util::runtime;
namespace m = db::models;

struct ExpireFixture : ::testing::Test {
  tembrel::testing::TestStore test_store;
  const db::ProfileAuthStore& store = test_store.auth();
  std::shared_ptr<db::Pool> pool = test_store.shared_pool();
  api::testing::FakeService service{[](const api::testing::RecordedRequest&) { return api::testing::FakeReply{404, ""}; }};
  rt::Runtime runtime;
  std::shared_ptr<state::SignedIn> signed_in = std::make_shared<state::SignedIn>(true);
  std::vector<std::string> events;
  int start_windows = 0;
  bool profile_cleared = false;
  AccountCells cells = testing::fresh_account_cells();

  AccountEnv env() {
    AccountEnv e;
    e.cells = cells;
    e.api = api::ApiConfig{service.api_base()};
    e.pool = pool;
    e.store = &store;
    e.clock = util::system_clock();
    e.signed_in = signed_in;
    e.emit_all = [this](std::string_view ev, const nlohmann::json&) { events.emplace_back(ev); };
    e.show_start_window = [this] { ++start_windows; };
    e.save_active_profile = [this](const std::optional<m::User>& u) -> std::expected<void, std::string> {
      profile_cleared = !u;
      return {};
    };
    return e;
  }
  m::User sign_in() {
    api::auth::LoginResponse login{"acc", "ref", 3600, std::nullopt, {"u-1", "a@b", "Ann", {}, {}, {}, "USER", "2024-01-01"}};
    auto u = rt::block_on(runtime, complete_login(login, env()));
    EXPECT_TRUE(u) << u.error();
    return *u;
  }
  std::uint32_t failures() {
    return rt::block_on(runtime, [this]() -> rt::Task<std::uint32_t> {
      co_return (co_await cells.token_refresh->failures.lock())->count;
    }());
  }
};

TEST_F(ExpireFixture, SignsOutKeepingUnsentWork) {
  const auto user = sign_in();
  test_store.insert(tembrel::testing::SlotRow{}
                        .profile_id(user.id)
                        .project_id("p")
                        .started_at("2024-01-01T10:00:00Z")
                        .ended_at("2024-01-01T10:10:00Z")
                        .duration_secs(600));
  log::LogCapture logs;
  rt::block_on(runtime, expire_session(env()));
  EXPECT_FALSE(*m::load_current_user(*pool, store));
  EXPECT_FALSE(std::filesystem::exists(*store.profile_account_path("u-1")));
  EXPECT_TRUE(profile_cleared);
  EXPECT_FALSE(signed_in->get());
  EXPECT_EQ(start_windows, 1);
  EXPECT_EQ(events, std::vector<std::string>{"session-expired"});
  EXPECT_EQ(std::get<std::int64_t>((**db::testing::fetch_optional(*pool, "SELECT COUNT(*) FROM time_slots"))[0]), 1);
  EXPECT_TRUE(logs.contains("[session] session expired \u2014 signed out, unsent work kept"));
}

TEST_F(ExpireFixture, WhenTheProfileCannotBeClearedOnlyTheEventGoesOut) {
  sign_in();
  ASSERT_TRUE(pool->execute("DROP TABLE users"));
  log::LogCapture logs;
  rt::block_on(runtime, expire_session(env()));
  EXPECT_TRUE(logs.contains("[session] could not clear the expired session: "));
  EXPECT_TRUE(signed_in->get());
  EXPECT_FALSE(profile_cleared);
  EXPECT_EQ(start_windows, 0);
  EXPECT_EQ(events, std::vector<std::string>{"session-expired"});
}

TEST_F(ExpireFixture, ANewSignInStartsTheRefreshThrottleAfresh) {
  rt::block_on(runtime, [this]() -> rt::Task<void> {
    auto f = co_await cells.token_refresh->failures.lock();
    f->count = std::numeric_limits<std::uint32_t>::max();  // as a session expiry leaves it
    f->last_failure_at = util::MonoTime{};
  }());
  sign_in();
  EXPECT_EQ(failures(), 0u);
}

}  // namespace
}  // namespace tembrel::app::session
