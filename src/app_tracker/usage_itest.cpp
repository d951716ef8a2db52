#include "app_tracker/usage.hpp"

#include "app_tracker/testing/app_tracker_fixture.hpp"
#include "util/log.hpp"

namespace tembrel::app_tracker {
namespace {

using testing::TrackerFixture;

class UsageFlushTest : public TrackerFixture {};

TEST_F(UsageFlushTest, EmptyMapWritesNothingAndLogsNothing) {
  log::LogCapture logs;
  PendingUsage p;
  EXPECT_TRUE(flush_app_usage(*pool_, p, insert_slot()));
  EXPECT_TRUE(logs.messages("tembrel_lib::app_tracker::actor").empty());
}

TEST_F(UsageFlushTest, FailedEntriesStayAndTheRestIsWritten) {
  const auto slot = insert_slot();
  refuse_app("Bad");
  PendingUsage p;
  p[{"Editor", "a", std::nullopt}] = {"2024-03-05T10:00:00+00:00", 15};
  p[{"Bad", "b", "example.com"}] = {"2024-03-05T10:00:05+00:00", 5};
  p[{"", "", "x.org"}] = {"2024-03-05T10:00:10.250+00:00", 10};
  log::LogCapture logs;
  EXPECT_FALSE(flush_app_usage(*pool_, p, slot));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p.begin()->first.app_name, "Bad");
  auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  for (const auto& row : r) {
    EXPECT_EQ(row.slot, slot);
    EXPECT_EQ(row.synced, 0);
    if (row.app == "Editor") {
      EXPECT_EQ(row.url, std::nullopt);
      EXPECT_EQ(row.duration, 15);
      EXPECT_EQ(row.started_at, "2024-03-05T10:00:00+00:00");
    } else {
      EXPECT_EQ(row.app, "");  // written unchanged
      EXPECT_EQ(row.url, "x.org");
    }
  }
  const auto m = logs.messages("tembrel_lib::app_tracker::actor");
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m.front(), "[app_tracker] flushing 3 entries for slot " + std::to_string(slot));
  EXPECT_TRUE(logs.contains("[app_tracker] insert failed for 'Bad', will retry: "));
  EXPECT_TRUE(logs.contains("[app_tracker] inserted 'Editor' 15s"));
  EXPECT_EQ(m[4], "[app_tracker] 1 entries failed to insert, keeping for next flush");
  EXPECT_EQ(m[5], "[app_tracker] flush done for slot " + std::to_string(slot));
  // Written twice for one slot: two rows with their own start and duration.
  allow_all();
  EXPECT_TRUE(flush_app_usage(*pool_, p, slot));
  p[{"Bad", "b", "example.com"}] = {"2024-03-05T10:01:00+00:00", 20};
  EXPECT_TRUE(flush_app_usage(*pool_, p, slot));
  EXPECT_EQ(rows().size(), 4u);
}

TEST_F(UsageFlushTest, SlotThatIsGoneFailsEveryEntry) {
  PendingUsage p;
  p[{"Editor", "a", std::nullopt}] = {"2024-03-05T10:00:00+00:00", 5};
  p[{"Other", "b", std::nullopt}] = {"2024-03-05T10:00:00+00:00", 5};
  EXPECT_FALSE(flush_app_usage(*pool_, p, 9999));
  EXPECT_EQ(p.size(), 2u);
  EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace tembrel::app_tracker
