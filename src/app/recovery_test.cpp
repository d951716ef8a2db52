#include "app/recovery.hpp"

#include <gtest/gtest.h>

#include "db/models/tracking_settings_cache.hpp"
#include "db/testing/raw_rows.hpp"
#include "support/test_store.hpp"
#include "util/log.hpp"
#include "util/runtime/notify.hpp"
#include "util/testing/manual_clock.hpp"

namespace tembrel::app {
namespace {

using db::models::User;
using namespace std::chrono_literals;

constexpr const char* kOrgA = "6f1c1d5e-2b7a-4c8e-9d3f-0a1b2c3d4e5f";
constexpr const char* kOrgB = "0f9e8d7c-6b5a-4948-8776-655443322110";

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(exec("INSERT INTO users (id, remote_id, email, name, access_token, refresh_token, created_at, "
                     "is_active) VALUES (1, 'u-1', 'a@b.c', 'A', '', '', '2024-01-01T00:00:00Z', 1), (2, 'u-2', "
                     "'d@e.f', 'D', '', '', '2024-01-01T00:00:00Z', 0)"));
  }

  bool exec(const std::string& sql, const std::vector<db::Value>& values = {}) {
    auto r = pool_->execute(sql, values);
    if (!r) ADD_FAILURE() << r.error().text() << " in " << sql;
    return r.has_value();
  }

  std::int64_t slot(std::int64_t profile, const char* started, std::optional<std::string> ended,
                    std::int64_t duration, int synced, bool brk) {
    return store_.insert(tembrel::testing::SlotRow{}
                             .project_id("p")
                             .started_at(started)
                             .ended_at(ended)
                             .duration_secs(duration)
                             .synced(synced)
                             .is_break(brk ? 1 : 0)
                             .profile_id(profile)
                             .time_type(brk ? "BREAK" : "WORK"));
  }

  struct Row {
    std::optional<std::string> ended_at;
    std::int64_t duration;
    std::int64_t synced;
  };
  std::optional<Row> row(std::int64_t id) {
    auto r = db::testing::fetch_optional(*pool_, "SELECT ended_at, duration_secs, synced FROM time_slots WHERE id = ?", {id});
    if (!r || !*r) return std::nullopt;
    const auto& v = **r;
    std::optional<std::string> ended;
    if (auto* s = std::get_if<std::string>(&v[0])) ended = *s;
    return Row{ended, std::get<std::int64_t>(v[1]), std::get<std::int64_t>(v[2])};
  }

  static User user(std::int64_t id, std::optional<std::string> org = std::nullopt) {
    User u;
    u.id = id;
    u.org_id = std::move(org);
    return u;
  }
  CurrentUserLoader loader(std::optional<std::int64_t> id) {
    return [id](db::Pool&) -> std::expected<std::optional<User>, db::Error> {
      if (!id) return std::optional<User>{};
      return std::optional<User>(user(*id));
    };
  }

  tembrel::testing::TestStore store_;
  std::shared_ptr<db::Pool> pool_ = store_.shared_pool();
  util::ManualClock clock_{std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 11h + 30min};
};

TEST_F(RecoveryTest, SettlesTheOpenRowsOfTheCurrentProfile) {
  const auto brk = slot(1, "2024-03-05T09:00:00Z", std::nullopt, 0, 2, true);
  const auto brk_future = slot(1, "2024-03-05T12:00:00Z", std::nullopt, 0, 2, true);
  const auto saved_work = slot(1, "2024-03-05T10:00:00Z", "2024-03-05T10:41:00Z", 2460, 2, false);
  const auto old_stub = slot(1, "2024-03-05T11:00:00Z", std::nullopt, 0, 2, false);
  const auto fresh_stub = slot(1, "2024-03-05T11:25:00Z", std::nullopt, 0, 2, false);
  const auto other_profile = slot(2, "2024-03-05T09:00:00Z", std::nullopt, 0, 2, true);
  const auto uploaded = slot(1, "2024-03-05T08:00:00Z", "2024-03-05T08:00:00Z", 0, 1, false);

  log::LogCapture logs;
  util::runtime::Notify wake;
  recover_open_slots(*pool_, wake, clock_, loader(1));

  EXPECT_EQ(row(brk)->ended_at, "2024-03-05T11:30:00Z");
  EXPECT_EQ(row(brk)->duration, 9000);
  EXPECT_EQ(row(brk)->synced, 0);
  EXPECT_EQ(row(brk_future)->duration, 0);
  EXPECT_EQ(row(brk_future)->synced, 0);  // closed, kept: breaks are never stub-deleted
  EXPECT_EQ(row(saved_work)->ended_at, "2024-03-05T10:41:00Z");
  EXPECT_EQ(row(saved_work)->duration, 2460);
  EXPECT_EQ(row(saved_work)->synced, 0);
  EXPECT_FALSE(row(old_stub).has_value());
  ASSERT_TRUE(row(fresh_stub).has_value());
  EXPECT_EQ(row(fresh_stub)->synced, 0);
  EXPECT_EQ(row(other_profile)->synced, 2);
  EXPECT_EQ(row(uploaded)->synced, 1);

  EXPECT_EQ(logs.messages("tembrel_lib"),
            (std::vector<std::string>{"[recovery] finalized 2 stale break stub(s) at startup",
                                      "[recovery] recovered 3 stale stub slots at startup",
                                      "[recovery] deleted 1 stale zero-duration recovered stub(s)"}));
  EXPECT_EQ(wake.count(), 1u);
}

TEST_F(RecoveryTest, WithoutAProfileOnlyProfileZeroIsTouched) {
  const auto zero = slot(0, "2024-03-05T10:00:00Z", "2024-03-05T10:10:00Z", 600, 2, false);
  const auto mine = slot(1, "2024-03-05T10:00:00Z", "2024-03-05T10:10:00Z", 600, 2, false);
  util::runtime::Notify wake;
  recover_open_slots(*pool_, wake, clock_, loader(std::nullopt));
  EXPECT_EQ(row(zero)->synced, 0);
  EXPECT_EQ(row(mine)->synced, 2);
  EXPECT_EQ(wake.count(), 0u);  // no break closed
}

TEST_F(RecoveryTest, NothingOpenLogsNothingAndWakesNobody) {
  slot(1, "2024-03-05T10:00:00Z", "2024-03-05T10:10:00Z", 600, 1, false);
  log::LogCapture logs;
  util::runtime::Notify wake;
  recover_open_slots(*pool_, wake, clock_, loader(1));
  EXPECT_TRUE(logs.messages("tembrel_lib").empty());
  EXPECT_EQ(wake.count(), 0u);
}

TEST(RecoveryFailures, EachStepFailsOnItsOwnAndTheNextStillRuns) {
  tembrel::testing::TempDir dir;
  db::ConnectOptions opts;
  opts.file = dir / "empty.db";
  auto pool = db::Pool::connect(opts, {}, util::system_clock());
  ASSERT_TRUE(pool.has_value());
  log::LogCapture logs;
  util::runtime::Notify wake;
  util::ManualClock clock;
  recover_open_slots(**pool, wake, clock, [](db::Pool&) -> std::expected<std::optional<User>, db::Error> {
    return std::unexpected(db::Error::other("no users table"));
  });
  const auto msgs = logs.messages("tembrel_lib");
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_TRUE(msgs[0].starts_with("[recovery] failed to recover break stubs at startup: error returned from "
                                  "database: (code: 1) no such table: time_slots"))
      << msgs[0];
  EXPECT_TRUE(msgs[1].starts_with("[recovery] failed to recover stale slots at startup: ")) << msgs[1];
  EXPECT_TRUE(msgs[2].starts_with("[recovery] failed to delete stale zero-duration recovered stubs: ")) << msgs[2];
  EXPECT_EQ(logs.records()[2].level, log::Level::Warn);
  EXPECT_EQ(wake.count(), 0u);
}

TEST_F(RecoveryTest, LastProjectAndItsOrganisation) {
  exec("INSERT INTO preferences (user_id, key, value) VALUES (1, 'last_project_id', 'p-active'), "
       "(2, 'last_project_id', 'p-gone')");
  exec("INSERT INTO projects (user_id, remote_id, name, is_active, created_at, org_id) VALUES "
       "(1, 'p-active', 'P', 1, '2024-01-01', ?), (2, 'p-gone', 'G', 0, '2024-01-01', ?), "
       "(2, 'p-badorg', 'B', 1, '2024-01-01', 'not-a-uuid')",
       {std::string(kOrgB), std::string(kOrgB)});
  struct Case {
    const char* what;
    std::optional<User> who;
    StartProject expected;
  };
  const std::vector<Case> cases = {
      {"nobody signed in", std::nullopt, {}},
      {"active project's org wins", user(1, kOrgA), {"p-active", kOrgB}},
      {"inactive project: the user's org", user(2, kOrgA), {"p-gone", kOrgA}},
      {"inactive project, user org invalid", user(2, std::string("")), {"p-gone", std::nullopt}},
      {"no last project: the user's org", user(3, kOrgA), {std::nullopt, kOrgA}},
  };
  for (const auto& c : cases) EXPECT_EQ(load_last_project(c.who, *pool_), c.expected) << c.what;

  exec("UPDATE preferences SET value = 'p-badorg' WHERE user_id = 2");
  EXPECT_EQ(load_last_project(user(2, kOrgA), *pool_), (StartProject{"p-badorg", kOrgA}));
}

TEST_F(RecoveryTest, StartupSettingsComeFromTheCacheOrAreTheDefaults) {
  auto custom = db::models::default_tracking_settings();
  custom.idle_timeout_seconds = 42;
  db::HeldReleases held;
  ASSERT_TRUE(db::models::save_tracking_settings_cache(*pool_, held, 1, kOrgA, custom, clock_, false).has_value());
  const auto defaults = db::models::default_tracking_settings();
  EXPECT_EQ(load_startup_settings(user(1), std::string(kOrgA), *pool_), custom);
  EXPECT_EQ(load_startup_settings(user(1), std::string(kOrgB), *pool_), defaults);
  EXPECT_EQ(load_startup_settings(user(1), std::nullopt, *pool_), defaults);
  EXPECT_EQ(load_startup_settings(std::nullopt, std::string(kOrgA), *pool_), defaults);
}

}  // namespace
}  // namespace tembrel::app
