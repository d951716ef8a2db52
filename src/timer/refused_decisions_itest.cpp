// Decisions at the idle prompt that the store refuses: idle time kept as work, and a Resume whose
// close of the time before the span is refused. Each takes effect, the member is told why, and
// everything is stored once the store takes writes again.
#include <gtest/gtest.h>

#include "timer/testing/refused_fixture.hpp"
#include "util/log.hpp"

namespace tembrel::timer::testing {
namespace {

// Idle time kept as work whose write the store refuses: tracking goes on with it, the member is
// told once why it is not saved, it is stored once the store takes writes again (and the member
// told so), and every second is stored once. A short span goes into the open row; a span past the
// chunk's ten minutes is caught up in pieces.
TEST_F(RefusedStopTest, IdleTimeKeptAsWorkIsToldAboutAndStoredOnceTheStoreTakesIt) {
  struct Case {
    const char* name;
    const char* back_at;
    const char* stop_at;
    std::vector<StoredSpan> stored;
  };
  const Case cases[] = {
      {"in the open row", "2024-03-05T10:07:40Z", "2024-03-05T10:09:00Z",
       {{"2024-03-05T10:00:00Z", "2024-03-05T10:09:00Z", 540, false}}},
      {"past the chunk",
       "2024-03-05T10:11:40Z",
       "2024-03-05T10:13:00Z",
       {{"2024-03-05T10:00:00Z", "2024-03-05T10:10:00Z", 600, false},
        {"2024-03-05T10:10:00Z", "2024-03-05T10:13:00Z", 180, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    allow_slots();
    fresh_case();
    pause_after_away();
    come_back_at(c.back_at);
    refuse_slots();
    ui_->clear();
    actor().on_message(TimerCommand::keep_idle_time());
    tick(5);
    EXPECT_TRUE(actor().state().running);
    const auto told = ui_->payloads("tracked-time-unsaved");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with(
        R"({"message":"The timer runs on with your idle time kept as work, but that time could not be saved yet: )"))
        << told[0];
    EXPECT_TRUE(ui_->payloads("tracked-time-saved").empty());
    allow_slots();
    tick(2);
    EXPECT_EQ(ui_->payloads("tracked-time-saved"), std::vector<std::string>{"null"});
    tick_until(c.stop_at);
    stop();
    EXPECT_EQ(rows(), c.stored);
    EXPECT_EQ(ui_->payloads("tracked-time-unsaved").size(), 1u);
  }
}

// A Resume whose close of the work before the span the store refuses: the work and the span are
// kept as a Stop's are (that row is not released half-written meanwhile), and the new session on
// the chosen project starts when its own write goes through; refused too, the timer stays
// stopped. The member is told which, only a session that started is written down as started, and
// everything is stored once the store takes it.
TEST_F(RefusedStopTest, ARefusedResumeStartsTheChosenProjectWhenItsOwnWriteGoesThrough) {
  struct Case {
    const char* name;
    bool start_refused;
    const char* told;  // how the member is told
    const char* shown;
  };
  const Case cases[] = {
      {"only the close refused", false,
       "The timer runs on, but the time you tracked before you were away could not be saved yet: ",
       R"({"total_secs":100,"is_running":true,"project_id":"proj-2","on_break":false,"break_secs":0})"},
      {"the new session's write refused too", true,
       "The timer is stopped, but the time you tracked could not be saved yet: ",
       R"({"total_secs":100,"is_running":false,"project_id":null,"on_break":false,"break_secs":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_case();
    pause_after_away();
    come_back_at("2024-03-05T10:11:40Z");
    const auto before = slots().back().id;
    std::optional<Refusal> refused_close = refuse("UPDATE OF started_at", "time_slots", fmt::format("OLD.id = {}", before));
    std::optional<Refusal> refused_start;
    if (c.start_refused) refused_start.emplace(refuse("INSERT"));
    ui_->clear();
    log::LogCapture logs;
    actor().on_message(TimerCommand::resume_after_idle("proj-2"));
    EXPECT_EQ(actor().state().running, !c.start_refused);
    EXPECT_EQ(logs.contains("START_TRACKING by [IDLE]"), !c.start_refused);
    EXPECT_EQ(last_tick(), c.shown);
    const auto told = ui_->payloads("tracked-time-unsaved");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with(std::string(R"({"message":")") + c.told)) << told[0];
    EXPECT_EQ(slots().front().synced, static_cast<std::int64_t>(SyncState::Stub)) << "the kept row released before its close";

    tick(5);
    EXPECT_TRUE(ui_->payloads("tracked-time-saved").empty());
    refused_close.reset();
    refused_start.reset();
    tick();
    EXPECT_EQ(ui_->payloads("tracked-time-saved"), std::vector<std::string>{"null"});
    EXPECT_TRUE(actor().state().kept_stops.empty());
    std::vector<StoredSpan> stored{{"2024-03-05T10:00:00Z", "2024-03-05T10:01:40Z", 100, false}};
    if (!c.start_refused) {
      tick_until("2024-03-05T10:13:00Z");
      stop();
      stored.push_back({"2024-03-05T10:11:41Z", "2024-03-05T10:13:00Z", 79, false});
      EXPECT_EQ(slots().back().project_id, "proj-2");
    }
    EXPECT_EQ(rows(), stored);
    EXPECT_EQ(idle_rows(), (std::vector<StoredSpan>{{"2024-03-05T10:01:40Z", "2024-03-05T10:11:41Z", 601, false}}));
    EXPECT_EQ(ui_->payloads("tracked-time-unsaved").size(), 1u);
  }
}

}  // namespace
}  // namespace tembrel::timer::testing
