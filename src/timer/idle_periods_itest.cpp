#include "timer/idle_periods.hpp"

#include <gtest/gtest.h>

#include "db/testing/raw_rows.hpp"
#include "timer/log_targets.hpp"
#include "timer/testing/timer_fixture.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"

namespace tembrel::timer::testing {
namespace {

class IdlePeriodTest : public TimerFixture {
 protected:
  std::int64_t slot(std::string_view started, std::int64_t duration, std::int64_t synced = 0, int is_break = 0,
                    std::int64_t profile = 1) {
    return store_.insert(SlotRow{}
                             .project_id("p")
                             .profile_id(profile)
                             .started_at(std::string(started))
                             .duration_secs(duration)
                             .synced(synced)
                             .is_break(is_break)
                             .time_type(is_break ? "BREAK" : "WORK"));
  }
  std::optional<std::int64_t> recorded_slot() {
    auto row = db::testing::fetch_optional(*pool_, "SELECT time_slot_id FROM idle_periods");
    if (!row || !*row) return std::nullopt;
    return std::get<std::int64_t>((**row)[0]);
  }
};

TEST_F(IdlePeriodTest, AttachesToTheClosedChunkOrTheLatestEarlierWorkSlot) {
  const auto idle_start = at("2024-03-05T10:00:00.700Z");
  const auto idle_end = at("2024-03-05T10:05:00.200Z");
  const auto hint = slot("2024-03-05T09:55:00Z", 300);
  log::LogCapture logs;
  EXPECT_TRUE(record_idle_period(hint, *pool_, 1, 300, idle_start, idle_end));
  EXPECT_TRUE(logs.contains(fmt::format("[timer] idle period recorded: duration=300s slot={}", hint)));
  auto row = db::testing::fetch_optional(*pool_, "SELECT started_at, ended_at, duration_secs, synced, client_idle_id FROM idle_periods")
                 .value()
                 .value();
  EXPECT_EQ(std::get<std::string>(row[0]), "2024-03-05T10:00:00Z");
  EXPECT_EQ(std::get<std::string>(row[1]), "2024-03-05T10:05:00Z");
  EXPECT_EQ(std::get<std::int64_t>(row[2]), 300);
  EXPECT_EQ(std::get<std::int64_t>(row[3]), 0);
  EXPECT_TRUE(util::is_uuid(std::get<std::string>(row[4])));
}

TEST_F(IdlePeriodTest, AnEmptyChunkLooksUpWhichSlotQualifies) {
  const auto idle_start = at("2024-03-05T10:00:00Z");
  const auto idle_end = at("2024-03-05T10:10:00Z");
  const auto earlier = slot("2024-03-05T09:40:00Z", 600);
  const auto same_start_low = slot("2024-03-05T09:50:00Z", 600);
  const auto same_start_high = slot("2024-03-05T09:50:00Z", 600);
  slot("2024-03-05T10:00:01Z", 600);           // started after the idle start
  slot("2024-03-05T09:59:00Z", 60, 0, 1);      // a break
  slot("2024-03-05T09:59:00Z", 0);             // no length
  slot("2024-03-05T09:59:00Z", 60, 3);         // discarded
  slot("2024-03-05T09:59:00Z", 60, 4);         // held
  slot("2024-03-05T09:59:00Z", 60, 0, 0, 2);   // another profile
  (void)earlier;
  (void)same_start_low;
  EXPECT_TRUE(record_idle_period(std::int64_t{999}, *pool_, 1, 0, idle_start, idle_end));
  EXPECT_EQ(recorded_slot(), same_start_high);
}

TEST_F(IdlePeriodTest, NothingIsWrittenWithoutASlotOrALength) {
  const auto t = at("2024-03-05T10:00:00.100Z");
  log::LogCapture logs;
  EXPECT_FALSE(record_idle_period(std::nullopt, *pool_, 1, 120, t, t + std::chrono::minutes{5}));
  EXPECT_FALSE(record_idle_period(std::nullopt, *pool_, 1, 0, t, t + std::chrono::minutes{5}));
  EXPECT_EQ(logs.messages(kActorTarget),
            std::vector<std::string>(2, "[timer] idle period skipped: no persisted work slot to attach to"));
  const auto s = slot("2024-03-05T09:00:00Z", 60);
  EXPECT_FALSE(record_idle_period(s, *pool_, 1, 60, t, t + std::chrono::milliseconds{800}));  // same whole second
  EXPECT_EQ(recorded_slot(), std::nullopt);
  // A slot that started in the idle start's second qualifies.
  const auto same_second = slot("2024-03-05T10:00:00Z", 30);
  EXPECT_TRUE(record_idle_period(std::nullopt, *pool_, 1, 0, t, t + std::chrono::minutes{1}));
  EXPECT_EQ(recorded_slot(), same_second);
}

}  // namespace
}  // namespace tembrel::timer::testing
