// A session whose wall clock is set back while tracking, from the timer's ticks to what the batch
// builder sends: the session's pieces follow one another, so whether the builder sees them in one
// batch or in several, online or while every upload fails, every second that really passed is
// sent once and nothing is discarded.
#include <gtest/gtest.h>

#include <map>

#include "db/testing/raw_rows.hpp"
#include "sync/batch.hpp"
#include "timer/testing/timer_fixture.hpp"
#include "util/time_text.hpp"

namespace tembrel::sync {
namespace {

using std::chrono::seconds;

struct Sent {
  util::UtcTime start, end;
  std::int64_t secs = 0;
};

class ClockStepRun : public timer::testing::TimerFixture {
 protected:
  // One sync cycle: the batch is built (its repairs and discards written) and, online, accepted
  // entry by entry.
  void cycle(bool online) {
    auto batch = build_sync_batch_now(*pool_, profile_id_, 300, *clock_, &ahead_, cells_.slots_with_input.get());
    ASSERT_TRUE(batch) << batch.error().text();
    if (!online) return;
    for (std::size_t i = 0; i < batch->entries.size(); ++i) {
      const auto& e = batch->entries[i];
      const auto& id = batch->slots[i].client_id;
      EXPECT_FALSE(sent_.contains(id)) << "sent twice: " << id;
      sent_[id] = {*util::parse_rfc3339(e.startedAt), *util::parse_rfc3339(e.endedAt), e.durationSeconds};
      ASSERT_TRUE(pool_->execute("UPDATE time_slots SET synced = 1, remote_id = ? WHERE id = ?",
                                 {"r-" + id, batch->slots[i].slot_id}));
    }
  }
  std::int64_t count(const std::string& sql) {
    auto row = db::testing::fetch_optional(*pool_, sql);
    return row && *row ? std::get<std::int64_t>((**row)[0]) : -1;
  }

  SlotsAheadOfClock ahead_;
  std::map<std::string, Sent> sent_;
};

TEST_F(ClockStepRun, EveryRealSecondIsSentOnceWhateverTheStepAndTheUploads) {
  struct Case {
    std::int64_t step_back;
    bool online;
    bool stop_after_first_upload;
  };
  std::vector<Case> cases;
  for (std::int64_t step : {1, 30, 3600})
    for (bool online : {true, false})
      for (bool after : {false, true}) cases.push_back({step, online, after});
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("set back {}s, {}, stopped {} the first upload", c.step_back,
                             c.online ? "online" : "offline", c.stop_after_first_upload ? "after" : "before"));
    ASSERT_TRUE(pool_->execute("DELETE FROM time_slots"));
    sent_.clear();
    actor_.reset();
    clock_->set_utc(timer::testing::at("2024-03-05T10:00:00Z"));
    std::int64_t real = 0;
    // The member works: every second counts as active, as the tracker would count it.
    auto track = [&](int secs) {
      for (int i = 0; i < secs; ++i) {
        cells_.activity->active_seconds.fetch_add(1);
        cells_.activity->total_seconds.fetch_add(1);
        tick();
      }
      real += secs;
    };
    start();
    track(90);
    clock_->set_utc(clock_->now_utc() - seconds{c.step_back});
    track(60);
    if (c.stop_after_first_upload) {
      cycle(c.online);
      track(700);  // across a chunk boundary
    }
    stop();
    cycle(c.online);

    // No two pieces of the session overlap in the store.
    auto rows = slots();
    for (std::size_t i = 1; i < rows.size(); ++i)
      EXPECT_LE(*util::parse_rfc3339(rows[i - 1].ended_at), *util::parse_rfc3339(rows[i].started_at))
          << rows[i - 1].ended_at << " after " << rows[i].started_at;

    // Online again, and past the times a clock set back an hour wrote ahead of itself.
    clock_->advance(seconds{c.step_back + 600});
    cycle(true);
    cycle(true);
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_slots WHERE synced = 3"), 0) << "discarded";
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_slots WHERE synced != 1"), 0) << "not sent";
    std::int64_t total = 0;
    std::vector<Sent> spans;
    for (const auto& [id, s] : sent_) {
      total += s.secs;
      spans.push_back(s);
    }
    std::sort(spans.begin(), spans.end(), [](const Sent& a, const Sent& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].end, spans[i].start) << "a second sent twice";
    EXPECT_EQ(total, real);
  }
}

}  // namespace
}  // namespace tembrel::sync
