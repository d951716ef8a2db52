#include "timer/slot_writes.hpp"

#include <gtest/gtest.h>

#include "db/testing/raw_rows.hpp"
#include "timer/testing/timer_fixture.hpp"
#include "util/log.hpp"

namespace tembrel::timer::testing {
namespace {

class SlotWritesTest : public TimerFixture {
 protected:
  timer::ActivityRecord activity_;
};

TEST_F(SlotWritesTest, InsertWorkSlotWritesEveryColumn) {
  network_->publish({"203.0.113.7", std::nullopt, "no gateway"});
  clock_->set_utc(at("2024-03-05T10:10:00Z"));
  activity_.active_seconds = 300;
  activity_.keyboard_active_seconds = 450;
  activity_.mouse_active_seconds = 120;
  auto id = insert_work_slot(store(), "p", activity_, network_->current(), 4, at("2024-03-05T10:00:00.500Z"),
                             at("2024-03-05T10:10:00Z"));
  ASSERT_TRUE(id);
  auto row = db::testing::fetch_optional(*pool_,
      "SELECT network_public_ip, network_gateway_mac, network_unavailability_reason, synced, duration_secs, "
      "activity_percent, keyboard_percent, mouse_percent, tracked_secs, profile_id, time_type FROM time_slots WHERE id = ?",
      {*id});
  ASSERT_TRUE(row && *row);
  const auto& r = **row;
  EXPECT_EQ(std::get<std::string>(r[0]), "203.0.113.7");
  EXPECT_TRUE(std::holds_alternative<db::Null>(r[1]));
  EXPECT_EQ(std::get<std::string>(r[2]), "no gateway");
  EXPECT_EQ(std::get<std::int64_t>(r[3]), 0);
  EXPECT_EQ(std::get<std::int64_t>(r[4]), 600);
  EXPECT_EQ(std::get<std::int64_t>(r[5]), 50);
  EXPECT_EQ(std::get<std::int64_t>(r[6]), 50);
  EXPECT_EQ(std::get<std::int64_t>(r[7]), 20);
  EXPECT_EQ(std::get<std::int64_t>(r[8]), 300);
  EXPECT_EQ(std::get<std::int64_t>(r[9]), 4);
  EXPECT_EQ(std::get<std::string>(r[10]), "WORK");
}

// The first chunk after a start or a sign-in is opened before the run's first network refresh;
// its closing records the context the refresh brought. A chunk opened after a refresh keeps the
// context it copied then.
TEST_F(SlotWritesTest, AChunkOpenedBeforeTheFirstNetworkRefreshIsClosedWithItsContext) {
  using network::NetworkSnapshot;
  const NetworkSnapshot office{"203.0.113.7", "0a:1b:2c:3d:4e:5f", std::nullopt};
  const NetworkSnapshot home{"198.51.100.4", std::nullopt, "mac_unavailable"};
  const NetworkSnapshot disabled = network::disabled_network_snapshot();
  struct Case {
    const char* name;
    std::optional<NetworkSnapshot> before_start;  // published before the chunk opens
    std::optional<NetworkSnapshot> while_open;    // published while it is open
    NetworkSnapshot stored;
  };
  const Case cases[] = {
      {"first refresh while the chunk is open", std::nullopt, office, office},
      {"no refresh until it closes", std::nullopt, std::nullopt, disabled},
      {"refreshed before it opened, changed since", home, office, home},
      {"feature off all along", disabled, disabled, disabled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    network_->forget();
    ASSERT_TRUE(pool_->execute("DELETE FROM time_slots"));
    if (c.before_start) network_->publish(*c.before_start);
    start();
    tick(30);
    if (c.while_open) network_->publish(*c.while_open);
    tick(30);
    stop();
    auto row = db::testing::fetch_optional(*pool_,
        "SELECT network_public_ip, network_gateway_mac, network_unavailability_reason, duration_secs FROM time_slots "
        "WHERE synced = 0");
    ASSERT_TRUE(row && *row);
    auto text = [](const db::Value& v) -> std::optional<std::string> {
      if (const auto* t = std::get_if<std::string>(&v)) return *t;
      return std::nullopt;
    };
    EXPECT_EQ((NetworkSnapshot{text((**row)[0]), text((**row)[1]), text((**row)[2])}), c.stored);
    EXPECT_EQ(std::get<std::int64_t>((**row)[3]), 60);
  }
}

TEST_F(SlotWritesTest, FutureInstantsAreBroughtBackToNow) {
  struct Case {
    int start_ahead, end_ahead;
    std::int64_t duration, synced;
    bool start_warn, end_warn;
  };
  const Case cases[] = {
      {0, 300, 300, 0, false, false},
      {0, 301, 0, 2, false, true},
      {301, 400, 0, 2, true, true},
  };
  for (const auto& c : cases) {
    log::LogCapture logs;
    const auto now = clock_->now_utc();
    auto id = insert_work_slot(store(), "p", activity_, {}, 1, now + std::chrono::seconds{c.start_ahead},
                               now + std::chrono::seconds{c.end_ahead});
    ASSERT_TRUE(id);
    auto row = db::testing::fetch_optional(*pool_, "SELECT duration_secs, synced FROM time_slots WHERE id = ?", {*id});
    EXPECT_EQ(std::get<std::int64_t>((**row)[0]), c.duration);
    EXPECT_EQ(std::get<std::int64_t>((**row)[1]), c.synced);
    EXPECT_EQ(logs.contains("[timer] started_at in future ("), c.start_warn);
    EXPECT_EQ(logs.contains("[timer] ended_at in future ("), c.end_warn);
  }
  log::LogCapture logs;
  (void)insert_work_slot(store(), "p", activity_, {}, 1, clock_->now_utc(), at("2024-03-05T10:05:01.250Z"));
  EXPECT_TRUE(logs.contains("[timer] ended_at in future (2024-03-05 10:05:01.250 UTC) adjusted to now"));
}

// A second connection holds the write lock; the slot writes retry while the store is busy.
class BusyRetryTest : public SlotWritesTest {
 protected:
  void SetUp() override {
    db::ConnectOptions co = pool_->connect_options();
    co.busy_timeout_ms = 1;
    auto p = db::Pool::connect(co, {}, clock_);
    ASSERT_TRUE(p);
    short_pool_ = *p;
    co.busy_timeout_ms = 0;
    auto locker = db::Connection::open(co);
    ASSERT_TRUE(locker);
    locker_ = std::move(*locker);
    ASSERT_TRUE(locker_->execute_script("BEGIN IMMEDIATE"));
  }
  std::shared_ptr<db::Pool> short_pool_;
  std::unique_ptr<db::Connection> locker_;
};

TEST_F(BusyRetryTest, TwoBusyFailuresThenSuccess) {
  log::LogCapture logs;
  int pauses = 0;
  SlotStore s{short_pool_, clock_, [&](std::chrono::milliseconds) {
                if (++pauses == 2) {
                  ASSERT_TRUE(locker_->execute_script("COMMIT"));
                }
              }};
  auto id = insert_work_slot(s, "p", activity_, {}, 1, clock_->now_utc(), clock_->now_utc() + std::chrono::seconds{5});
  EXPECT_TRUE(id);
  EXPECT_EQ(logs.messages("tembrel_lib::db"),
            (std::vector<std::string>{"Database busy, retrying in 100 ms (attempt 1)",
                                      "Database busy, retrying in 200 ms (attempt 2)"}));
  EXPECT_TRUE(logs.contains("[timer] chunk saved: 5s"));
}

TEST_F(BusyRetryTest, ThreeBusyFailuresGiveUp) {
  log::LogCapture logs;
  SlotStore s{short_pool_, clock_, [](std::chrono::milliseconds) {}};
  EXPECT_FALSE(insert_work_slot(s, "p", activity_, {}, 1, clock_->now_utc(), clock_->now_utc()));
  EXPECT_FALSE(save_slot_progress(s, activity_, 1, clock_->now_utc(), clock_->now_utc()));
  EXPECT_EQ(logs.messages("tembrel_lib::db").size(), 4u);
  EXPECT_TRUE(logs.contains("[timer] failed to save chunk: "));
  EXPECT_TRUE(logs.contains("[timer] slot update failed: "));
  ASSERT_TRUE(locker_->execute_script("ROLLBACK"));
}

TEST_F(SlotWritesTest, OtherErrorsAreNotRetried) {
  const auto refusal = refuse("INSERT");
  log::LogCapture logs;
  EXPECT_FALSE(insert_work_slot(store(), "p", activity_, {}, 1, clock_->now_utc(), clock_->now_utc()));
  EXPECT_TRUE(logs.messages("tembrel_lib::db").empty());
}

TEST_F(SlotWritesTest, FinalizeCases) {
  // A zero-length stub goes away; without an id a finished row is written instead.
  auto stub = insert_work_slot(store(), "p", activity_, {}, 1, clock_->now_utc(), clock_->now_utc());
  ASSERT_TRUE(stub);
  EXPECT_TRUE(finalize_slot(store(), stub, "p", activity_, 1, at("2024-03-05T10:00:00.100Z"),
                            at("2024-03-05T10:00:00.900Z"), false));
  EXPECT_TRUE(slots().empty());
  EXPECT_TRUE(finalize_slot(store(), std::nullopt, "p", activity_, 1, at("2024-03-05T09:00:00Z"),
                            at("2024-03-05T09:05:00Z"), false));
  EXPECT_TRUE(finalize_slot(store(), std::nullopt, "p", activity_, 1, at("2024-03-05T09:05:00Z"),
                            at("2024-03-05T09:06:00Z"), true));
  auto rows = slots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].duration_secs, 300);
  EXPECT_EQ(rows[0].synced, 0);
  EXPECT_EQ(rows[1].time_type, "BREAK");
  EXPECT_EQ(rows[1].is_break, 1);
  EXPECT_EQ(rows[1].duration_secs, 60);
  EXPECT_EQ(rows[1].tracked_secs, 0);
  EXPECT_EQ(rows[1].synced, 0);
}

TEST_F(SlotWritesTest, FailedPendingMarkRollsBackTheFigures) {
  auto stub = insert_work_slot(store(), "p", activity_, {}, 1, clock_->now_utc(), clock_->now_utc());
  const auto refusal = refuse("UPDATE OF synced");
  log::LogCapture logs;
  EXPECT_FALSE(finalize_slot(store(), stub, "p", activity_, 1, clock_->now_utc(),
                             clock_->now_utc() + std::chrono::seconds{100}, false));
  EXPECT_TRUE(logs.contains("[timer] failed to mark slot as synced=0: "));
  EXPECT_EQ(slots()[0].duration_secs, 0);
  EXPECT_EQ(slots()[0].synced, 2);
}

// Without a transaction, a row whose final figures could not be written stays open.
TEST_F(SlotWritesTest, OutsideATransactionTheReleaseWaitsForTheFigures) {
  auto stub = insert_work_slot(store(), "p", activity_, {}, 1, clock_->now_utc(), clock_->now_utc());
  auto refusal = refuse("UPDATE OF duration_secs");
  EXPECT_FALSE(finalize_outside_transaction(store(), activity_, *stub, clock_->now_utc(),
                                            clock_->now_utc() + std::chrono::seconds{100}));
  EXPECT_EQ(slots()[0].synced, 2);
  refusal.lift();
  EXPECT_TRUE(finalize_outside_transaction(store(), activity_, *stub, clock_->now_utc(),
                                           clock_->now_utc() + std::chrono::seconds{100}));
  EXPECT_EQ(slots()[0].synced, 0);
  EXPECT_EQ(slots()[0].duration_secs, 100);
}

TEST_F(SlotWritesTest, BreakStubAndCarriedOverMark) {
  auto id = insert_break_stub(store(), "p", 1, at("2024-03-05T10:00:00.700Z"));
  ASSERT_TRUE(id);
  mark_carried_over(store(), *id);
  const auto rows = slots();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].started_at, "2024-03-05T10:00:00Z");
  EXPECT_EQ(rows[0].ended_at, "2024-03-05T10:00:00Z");
  EXPECT_EQ(rows[0].synced, 2);
  EXPECT_EQ(rows[0].is_break, 1);
  EXPECT_EQ(rows[0].closed_reason, "CARRIED_OVER");
}

TEST_F(SlotWritesTest, TotalsCountByStateProfileAndStartDate) {
  const auto on = [](const char* day, std::int64_t secs) {
    return SlotRow{}.project_id("p").profile_id(1).started_at("x").duration_secs(secs).started_at_local_date(day);
  };
  using enum SyncState;
  for (const auto& row : {on("2024-03-05", 100).synced(Pending), on("2024-03-05", 200).synced(Synced),
                          on("2024-03-05", 400).synced(Stub), on("2024-03-05", 800).synced(Discarded),
                          on("2024-03-05", 1600).synced(Held), on("2024-03-05", 3200).is_break(1).time_type("BREAK"),
                          on("2024-03-05", 6400).profile_id(2), on("2024-03-04", 600)})
    store_.insert(row);
  EXPECT_EQ(today_tracked_secs(store(), 1), 100 + 200 + 400 + 1600);
  EXPECT_EQ(db::models::tracked_secs_between(*pool_, "2024-03-05", "2024-03-05", 1), 100 + 200 + 400);
  EXPECT_EQ(db::models::tracked_secs_between(*pool_, "2024-03-04", "2024-03-05", 1), 600 + 100 + 200 + 400);
  EXPECT_EQ(db::models::tracked_secs_between(*pool_, "2024-03-06", "2024-03-04", 1), 0);
  EXPECT_EQ(today_tracked_secs(store(), 9), 0);
  ASSERT_TRUE(pool_->execute("DROP TABLE time_slots"));
  EXPECT_EQ(today_tracked_secs(store(), 1), 0);
  EXPECT_EQ(db::models::tracked_secs_between(*pool_, "2024-03-05", "2024-03-05", 1), 0);
}

}  // namespace
}  // namespace tembrel::timer::testing
