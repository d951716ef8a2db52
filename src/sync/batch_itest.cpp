// The batch builder on a real store: limits, checks, repairs written back, usage clipping.
#include "sync/batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "sync/settlement.hpp"
#include "support/refusal.hpp"
#include "support/test_store.hpp"
#include "sync/testing/slots.hpp"
#include "util/log.hpp"
#include "util/testing/manual_clock.hpp"
#include "util/testing/scoped_local_zone.hpp"
#include "util/uuid.hpp"

namespace tembrel::sync {
namespace {

using tembrel::testing::Refusal;
using tembrel::testing::UsageRow;
using testing::at;
using testing::SlotRow;
using testing::ten_minutes_at_ten;

std::string utc(util::UtcTime t) { return util::format_rfc3339_secs(t); }

class BatchBuilder : public ::testing::Test {
 protected:
  SyncBatch build(std::int64_t idle_timeout = 300) {
    auto b = build_sync_batch_now(store_.pool(), 1, idle_timeout, *clock_, nullptr, &with_input_);
    if (!b) throw std::runtime_error(b.error().text());
    EXPECT_EQ(b->entries.size(), b->slots.size());
    return std::move(*b);
  }
  std::int64_t add_slot(const SlotRow& s) { return store_.insert(s); }
  std::int64_t add_usage(const UsageRow& u) { return store_.insert(u); }
  std::int64_t int_of(const std::string& sql, std::int64_t id) { return store_.count(sql, {id}); }
  std::optional<std::string> text_of(const std::string& sql, std::int64_t id) { return store_.text(sql, {id}); }
  std::int64_t state_of(std::int64_t slot) { return int_of("SELECT synced FROM time_slots WHERE id = ?", slot); }
  std::optional<std::string> reason_of(std::int64_t slot) {
    return text_of("SELECT closed_reason FROM time_slots WHERE id = ?", slot);
  }
  bool in_batch(const SyncBatch& b, std::int64_t slot) {
    for (const auto& s : b.slots)
      if (s.slot_id == slot) return true;
    return false;
  }
  const api::sync::SyncTimeEntry& entry_of(const SyncBatch& b, std::int64_t slot) {
    for (std::size_t i = 0; i < b.slots.size(); ++i)
      if (b.slots[i].slot_id == slot) return b.entries[i];
    throw std::runtime_error("slot not in batch");
  }

  // Ten-minute slots one after another from midnight UTC.
  SlotRow consecutive(int i) {
    const auto start = at("2024-03-05T00:00:00Z") + std::chrono::minutes(10 * i);
    return ten_minutes_at_ten().started_at(utc(start)).ended_at(utc(start + std::chrono::minutes(10)));
  }

  std::shared_ptr<util::ManualClock> clock_ = std::make_shared<util::ManualClock>(at("2024-03-05T12:00:00Z"));
  tembrel::testing::TestStore store_{clock_};
  util::ScopedLocalZone zone_{"UTC"};
  // The slots in which the input hooks saw input, as the timer notes them.
  timer::SlotsWithInput with_input_;
};

TEST_F(BatchBuilder, SixtyPendingSlotsGiveFiftyEntriesInIdOrder) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 60; ++i) {
    SlotRow s = consecutive(i);
    s.client_id(i % 3 == 0 ? std::nullopt : std::optional<std::string>(util::new_uuid_v4()));
    if (i == 7) s.ended_at("2024-03-05T12:06:00Z");           // 360 s in the future: waits for the clock
    if (i == 8) s.ended_at("2024-03-05T12:04:59Z");           // 299 s ahead: kept
    if (i == 7 || i == 8) s.is_break(1).time_type("BREAK");  // breaks: their long spans duplicate no work
    if (i == 9) s.started_at("2024-03-05T02:30:00+01:00");    // the same instant as 01:30Z in another offset
    ids.push_back(add_slot(s));
    for (int u = 0; u < 3; ++u)
      add_usage(UsageRow{}
                    .time_slot_id(ids.back())
                    .app_name("App " + std::to_string(u))
                    .window_title("Title " + std::to_string(u))
                    .duration_secs(120)
                    .started_at(utc(at(s.text("started_at")) + std::chrono::minutes(2 * u))));
  }
  log::LogCapture logs;
  const auto batch = build();

  // The slot ahead of the clock hands its seat to the 51st.
  ASSERT_EQ(batch.entries.size(), 50u);
  std::vector<std::int64_t> got;
  for (const auto& sl : batch.slots) got.push_back(sl.slot_id);
  std::vector<std::int64_t> expected(ids.begin(), ids.begin() + 51);
  expected.erase(expected.begin() + 7);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(entry_of(batch, ids[9]).startedAt, "2024-03-05T01:30:00Z");
  EXPECT_FALSE(in_batch(batch, ids[51]));

  // It waits as it is; the one within the tolerance goes as it is.
  EXPECT_EQ(text_of("SELECT ended_at FROM time_slots WHERE id = ?", ids[7]), "2024-03-05T12:06:00Z");
  EXPECT_EQ(int_of("SELECT duration_secs FROM time_slots WHERE id = ?", ids[7]), 600);
  EXPECT_TRUE(logs.contains(fmt::format("[sync] slot {} lies ahead of the clock", ids[7])));
  EXPECT_FALSE(logs.contains("timestamps repaired"));
  EXPECT_EQ(text_of("SELECT ended_at FROM time_slots WHERE id = ?", ids[8]), "2024-03-05T12:04:59Z");
  EXPECT_EQ(entry_of(batch, ids[8]).durationSeconds, 600);

  // Every entry carries the id stored for its row; new ones were written first.
  for (std::size_t i = 0; i < batch.slots.size(); ++i) {
    const auto stored = text_of("SELECT client_id FROM time_slots WHERE id = ?", batch.slots[i].slot_id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(util::is_uuid(*stored));
    EXPECT_EQ(batch.entries[i].clientId, stored);
    EXPECT_EQ(batch.slots[i].client_id, *stored);
    EXPECT_EQ(batch.entries[i].appActivity.size(), 3u);
    EXPECT_EQ(batch.slots[i].app_usage_ids.size(), 3u);
  }
  EXPECT_EQ(batch.slots[0].started_at, "2024-03-05T00:00:00+00:00");
  EXPECT_EQ(batch.entries[0].startedAt, "2024-03-05T00:00:00Z");
  // Once these are on the service, the slot that did not fit opens the next batch.
  for (const auto& sl : batch.slots) store_.exec("UPDATE time_slots SET synced = 1 WHERE id = ?", {sl.slot_id});
  EXPECT_EQ(build().slots.front().slot_id, ids[51]);
}

// A clock set back while tracking, or a fast clock corrected: the slots it wrote lie ahead of
// the clock. They are neither cut nor discarded nor charged; they go up whole once the clock has
// passed them, and each is named once while it waits.
TEST_F(BatchBuilder, SlotsAheadOfTheClockWaitUnchangedUntilTheClockHasPassedThem) {
  struct Case {
    const char* name;
    const char* started_at;
    const char* ended_at;
    std::int64_t duration;
  };
  const Case cases[] = {
      // now is 12:00:00; the tolerance ends at 12:05:00
      {"both ahead (set back an hour)", "2024-03-05T13:00:00Z", "2024-03-05T13:01:11Z", 71},
      {"end alone ahead", "2024-03-05T11:58:00Z", "2024-03-05T12:05:01Z", 421},
      {"just past the tolerance", "2024-03-05T11:55:00+00:00", "2024-03-05T12:05:01+00:00", 601},
      {"ahead in another offset", "2024-03-05T14:00:00+01:00", "2024-03-05T14:10:00+01:00", 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_.exec("DELETE FROM time_slots");
    clock_->set_utc(at("2024-03-05T12:00:00Z"));
    const auto ahead = std::make_shared<SlotsAheadOfClock>();
    const auto id = add_slot(ten_minutes_at_ten().started_at(c.started_at).ended_at(c.ended_at).duration_secs(c.duration));
    log::LogCapture logs;
    for (int cycle = 0; cycle < 3; ++cycle) {
      auto b = build_sync_batch_now(store_.pool(), 1, 300, *clock_, ahead.get());
      ASSERT_TRUE(b);
      EXPECT_FALSE(in_batch(*b, id));
    }
    const std::string warning = fmt::format(
        "[sync] slot {} lies ahead of the clock (started_at {}, ended_at {}) \u2014 keeping it pending, unchanged, "
        "until the clock has passed it",
        id, c.started_at, c.ended_at);
    EXPECT_EQ(std::ranges::count(logs.messages(), warning), 1) << "named once, not in every cycle";
    EXPECT_EQ(state_of(id), 0);
    EXPECT_EQ(int_of("SELECT sync_attempts FROM time_slots WHERE id = ?", id), 0);
    EXPECT_EQ(text_of("SELECT started_at FROM time_slots WHERE id = ?", id), c.started_at);
    EXPECT_EQ(text_of("SELECT ended_at FROM time_slots WHERE id = ?", id), c.ended_at);
    EXPECT_EQ(int_of("SELECT duration_secs FROM time_slots WHERE id = ?", id), c.duration);

    // The clock has caught up: the slot goes as it was written.
    clock_->set_utc(*util::parse_rfc3339(c.ended_at));
    auto b = build_sync_batch_now(store_.pool(), 1, 300, *clock_, ahead.get());
    ASSERT_TRUE(b);
    ASSERT_TRUE(in_batch(*b, id));
    const auto& e = entry_of(*b, id);
    EXPECT_EQ(e.startedAt, utc(*util::parse_rfc3339(c.started_at)));
    EXPECT_EQ(e.endedAt, utc(*util::parse_rfc3339(c.ended_at)));
    EXPECT_EQ(e.durationSeconds, c.duration);
    EXPECT_FALSE(logs.contains("timestamps repaired"));
  }
}

TEST_F(BatchBuilder, SlotsWaitingForTheClockDoNotHoldLaterSlotsBack) {
  std::vector<std::int64_t> waiting;
  for (int i = 0; i < 60; ++i) {
    const auto start = at("2024-03-06T00:00:00Z") + std::chrono::minutes(10 * i);  // a day ahead
    waiting.push_back(add_slot(consecutive(i).started_at(utc(start)).ended_at(utc(start + std::chrono::minutes(10)))));
  }
  const auto due = add_slot(consecutive(0));
  const auto batch = build();
  ASSERT_EQ(batch.slots.size(), 1u);
  EXPECT_EQ(batch.slots[0].slot_id, due);
  for (auto id : waiting) EXPECT_EQ(state_of(id), 0);
}

TEST_F(BatchBuilder, LongTitlesCloseTheBatchBeforeTheEstimateIsExceeded) {
  // 100 rows of a 1500-character title each: cut to 1000, about 106 kB of estimate per slot.
  const std::string title(1500, 't');
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 12; ++i) {
    const auto s = consecutive(i);
    ids.push_back(add_slot(s));
    for (int u = 0; u < 101; ++u)
      add_usage(UsageRow{}
                    .time_slot_id(ids.back())
                    .app_name("Editor")
                    .window_title(title)
                    .duration_secs(5)
                    .started_at(s.text("started_at")));
  }
  log::LogCapture logs;
  const auto batch = build();
  std::size_t estimate = 0;
  for (std::size_t i = 0; i < batch.entries.size(); ++i) {
    const auto& e = batch.entries[i];
    estimate += e.projectId.size() + 40 + kEntryOverheadBytes;
    ASSERT_EQ(e.appActivity.size(), kAppUsageRowsPerSlot);
    for (const auto& a : e.appActivity) {
      EXPECT_EQ(a.windowTitle.size(), 1000u);
      estimate += kEntryOverheadBytes + a.appName.size() + a.windowTitle.size();
    }
  }
  EXPECT_EQ(batch.entries.size(), 9u);
  EXPECT_LE(estimate, SYNC_PAYLOAD_LIMIT_BYTES);
  EXPECT_TRUE(logs.contains("[sync] payload size limit reached with app_usage, stopping batch"));
  EXPECT_TRUE(logs.contains(fmt::format("[sync] truncated 100 app_usage field(s) for slot {} to server limits", ids[0])));
  // The 101st row of a slot was never looked at: it keeps its stored values.
  EXPECT_EQ(int_of("SELECT count(*) FROM app_usage WHERE time_slot_id = ? AND duration_secs = 5", ids[0]), 101);
  // The slot that did not fit was still normalised (its writes stay) but stays pending for the next batch.
  EXPECT_EQ(state_of(ids[9]), 0);
  EXPECT_FALSE(text_of("SELECT client_id FROM time_slots WHERE id = ?", ids[9]));

  // A first slot is sent whatever its own estimate.
  const std::string huge(600'000, 'x');
  for (const auto& sl : batch.slots) store_.exec("UPDATE time_slots SET synced = 1 WHERE id = ?", {sl.slot_id});
  store_.exec("UPDATE time_slots SET project_id = ? WHERE id IN (?, ?)", {huge + huge, ids[9], ids[10]});
  const auto alone = build();
  ASSERT_EQ(alone.entries.size(), 1u);
  EXPECT_EQ(alone.slots[0].slot_id, ids[9]);
  EXPECT_TRUE(logs.contains("[sync] payload size limit reached ("));
}

TEST_F(BatchBuilder, SlotChecksOneByOne) {
  struct Case {
    const char* name;
    SlotRow row;
    bool sent;
    const char* discard_reason = nullptr;
    bool input_seen = false;  // the input hooks saw input in the slot
  };
  // Five minutes and a second of work with nothing counted in them.
  const auto empty = [] {
    return ten_minutes_at_ten()
        .activity_percent(0)
        .keyboard_percent(0)
        .mouse_percent(0)
        .tracked_secs(0)
        .ended_at("2024-03-05T10:05:01Z")
        .duration_secs(301);
  };
  const Case cases[] = {
      {"empty work over the idle timeout", empty(), false, "ZERO_ACTIVITY_OVER_TIMEOUT"},
      // The counters stalled while the member worked: the slot goes up with its figures as they are.
      {"empty work over the idle timeout with input seen in it", empty(), true, nullptr, true},
      {"empty work an hour long with input seen in it", empty().ended_at("2024-03-05T11:00:00Z").duration_secs(3600), true,
       nullptr, true},
      {"empty work at the idle timeout", empty().duration_secs(300).ended_at("2024-03-05T10:05:00Z"), true},
      {"carried over", empty().closed_reason("CARRIED_OVER"), true},
      {"break flag", empty().is_break(1), true},
      {"tracked seconds", empty().tracked_secs(5), true},
      {"break type", empty().time_type("BREAK"), true},
      {"unparsable start", ten_minutes_at_ten().started_at("yesterday"), false, "ZERO_DURATION_AFTER_ADJUSTMENT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_.exec("DELETE FROM time_slots");
    const auto id = add_slot(c.row);
    // Another slot's input never saves this one.
    with_input_.add(c.input_seen ? id : id + 1000);
    const auto batch = build();
    EXPECT_EQ(in_batch(batch, id), c.sent);
    EXPECT_EQ(state_of(id), c.sent ? 0 : 3);
    if (c.sent && c.input_seen) {
      EXPECT_EQ(entry_of(batch, id).activityPercent, 0);
    }
    if (c.discard_reason) {
      EXPECT_EQ(reason_of(id), c.discard_reason);
    }
  }

  // Figures, type, network and local date as sent.
  store_.exec("DELETE FROM time_slots");
  const auto ia = add_slot(consecutive(0)
                               .activity_percent(140)
                               .keyboard_percent(80)
                               .mouse_percent(-5)
                               .network_unavailability_reason("feature_disabled"));
  const auto ib = add_slot(consecutive(1)
                               .activity_percent(60)
                               .keyboard_percent(80)
                               .mouse_percent(61)
                               .network_public_ip("203.0.113.7")
                               .started_at_local_date(std::nullopt));
  const auto ic = add_slot(consecutive(2)
                               .activity_percent(-3)
                               .network_gateway_mac("aa:bb:cc:dd:ee:ff")
                               .network_unavailability_reason("ip_endpoint_unresponsive")
                               .is_break(1));
  const auto batch = build();
  const auto& ea = entry_of(batch, ia);
  const auto& eb = entry_of(batch, ib);
  const auto& ec = entry_of(batch, ic);
  EXPECT_EQ(std::tuple(ea.activityPercent, ea.keyboardActivityPercent, ea.mouseActivityPercent), std::tuple(100, 80, 0));
  EXPECT_EQ(std::tuple(eb.activityPercent, eb.keyboardActivityPercent, eb.mouseActivityPercent), std::tuple(60, 60, 60));
  EXPECT_EQ(std::tuple(ec.activityPercent, ec.keyboardActivityPercent, ec.mouseActivityPercent), std::tuple(0, 0, 0));
  EXPECT_EQ(ea.network, std::nullopt);
  EXPECT_EQ(eb.network, (api::sync::SyncNetwork{"203.0.113.7", std::nullopt, std::nullopt}));
  EXPECT_EQ(ec.network, (api::sync::SyncNetwork{std::nullopt, "aa:bb:cc:dd:ee:ff", "ip_endpoint_unresponsive"}));
  EXPECT_EQ(ea.startedAtLocalDate, "2024-03-05");
  EXPECT_EQ(eb.startedAtLocalDate, std::nullopt);
  EXPECT_EQ(ea.type, "WORK");
  EXPECT_EQ(ec.type, "BREAK");
  EXPECT_EQ(batch.slots[2].time_type, "BREAK");
  EXPECT_TRUE(batch.slots[2].is_break);
  EXPECT_EQ(batch.slots[0].activity_percent, 100);
}

TEST_F(BatchBuilder, WhatIsNeverRead) {
  std::vector<std::int64_t> ids;
  ids.push_back(add_slot(ten_minutes_at_ten().sync_attempts(20)));
  ids.push_back(add_slot(ten_minutes_at_ten().ended_at(std::nullopt)));
  ids.push_back(add_slot(ten_minutes_at_ten().duration_secs(0)));
  ids.push_back(add_slot(ten_minutes_at_ten().profile_id(2)));
  ids.push_back(add_slot(ten_minutes_at_ten().synced(SyncState::Stub)));
  ids.push_back(add_slot(ten_minutes_at_ten().synced(SyncState::Held)));
  const auto sent = add_slot(ten_minutes_at_ten().sync_attempts(19));
  const auto batch = build();
  ASSERT_EQ(batch.slots.size(), 1u);
  EXPECT_EQ(batch.slots[0].slot_id, sent);

  store_.exec("DELETE FROM time_slots");
  const auto empty = build();
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_TRUE(empty.slots.empty());
}

// Work that overlaps work already in the batch goes up with the time that is its own only, once;
// a second copy of time already in the batch (a reboot duplicate) is discarded; touching work
// and breaks go up as they are. What a slot is sent with is written back first.
TEST_F(BatchBuilder, OverlappingWorkIsClippedToItsOwnTimeAndASecondCopyIsDiscarded) {
  struct Case {
    const char* name;
    const char* start;
    const char* end;
    bool is_break;
    const char* sent_start;  // none: discarded as a duplicate
    const char* sent_end;
    std::int64_t sent_secs;
  };
  // In the batch first, 10:00-10:10, then each case's slot.
  const Case cases[] = {
      {"overlaps the end", "2024-03-05T10:05:00Z", "2024-03-05T10:15:00Z", false, "2024-03-05T10:10:00Z",
       "2024-03-05T10:15:00Z", 300},
      {"overlaps the start", "2024-03-05T09:55:00Z", "2024-03-05T10:02:00Z", false, "2024-03-05T09:55:00Z",
       "2024-03-05T10:00:00Z", 300},
      {"reaches past both ends: its longer part", "2024-03-05T09:58:00Z", "2024-03-05T10:15:00Z", false,
       "2024-03-05T10:10:00Z", "2024-03-05T10:15:00Z", 300},
      {"the same span again", "2024-03-05T10:00:00Z", "2024-03-05T10:10:00Z", false, nullptr, nullptr, 0},
      {"inside it", "2024-03-05T10:02:00Z", "2024-03-05T10:08:00Z", false, nullptr, nullptr, 0},
      {"touching it", "2024-03-05T10:10:00Z", "2024-03-05T10:20:00Z", false, "2024-03-05T10:10:00Z",
       "2024-03-05T10:20:00Z", 600},
      {"a break over it", "2024-03-05T10:02:00Z", "2024-03-05T10:08:00Z", true, "2024-03-05T10:02:00Z",
       "2024-03-05T10:08:00Z", 360},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_.exec("DELETE FROM time_slots");
    const auto first = add_slot(ten_minutes_at_ten());
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(at(c.end) - at(c.start)).count();
    auto row = ten_minutes_at_ten().started_at(c.start).ended_at(c.end).duration_secs(secs);
    if (c.is_break) row = row.is_break(1).time_type("BREAK");
    const auto id = add_slot(row);
    log::LogCapture logs;
    const auto batch = build();
    EXPECT_TRUE(in_batch(batch, first));
    if (!c.sent_start) {
      EXPECT_FALSE(in_batch(batch, id));
      EXPECT_EQ(state_of(id), 3);
      EXPECT_EQ(reason_of(id), "OVERLAPPING_WORK_DUPLICATE");
      EXPECT_TRUE(logs.contains(fmt::format(
          "[sync] slot {} ({}..{}) overlaps an already-accepted WORK slot — discarding reboot duplicate", id, c.start,
          c.end)));
      continue;
    }
    ASSERT_TRUE(in_batch(batch, id));
    const auto& e = entry_of(batch, id);
    EXPECT_EQ(std::tuple(e.startedAt, e.endedAt, e.durationSeconds), std::tuple(c.sent_start, c.sent_end, c.sent_secs));
    EXPECT_EQ(text_of("SELECT started_at FROM time_slots WHERE id = ?", id), c.sent_start);
    EXPECT_EQ(text_of("SELECT ended_at FROM time_slots WHERE id = ?", id), c.sent_end);
    EXPECT_EQ(int_of("SELECT duration_secs FROM time_slots WHERE id = ?", id), c.sent_secs);
    EXPECT_EQ(logs.contains("overlaps an already-accepted WORK slot — clipped to"), c.sent_start != std::string(c.start) || c.sent_end != std::string(c.end));
  }
}

TEST_F(BatchBuilder, UsageIsClippedToTheSlotAndCut) {
  const auto slot = add_slot(ten_minutes_at_ten());
  const auto usage = [&](std::string app, std::string title, std::int64_t duration, std::string started_at) {
    return UsageRow{}.time_slot_id(slot).app_name(app).window_title(title).duration_secs(duration).started_at(started_at);
  };
  const auto before = add_usage(usage("A", "early", 480, "2024-03-05T09:55:00Z"));
  const auto after = add_usage(usage("B", "late", 60, "2024-03-05T10:10:00Z"));
  const auto zero_in = add_usage(usage("C", "blink", 0, "2024-03-05T10:03:00.700+00:00"));
  const auto zero_out = add_usage(usage("D", "blink", 0, "2024-03-05T10:11:00Z"));
  const auto broken = add_usage(usage("E", "t", 60, "10 o'clock"));
  const auto long_title = add_usage(usage("F", std::string(1001, 'x'), 30, "2024-03-05T10:01:00Z").url(std::string(2001, 'u')));
  const auto astral_title = add_usage(usage("G", std::string(999, 'x') + "\U0001F600", 30, "2024-03-05T10:02:00Z"));
  add_usage(usage("   ", "blank app", 30, "2024-03-05T10:02:00Z"));
  const auto sent_before = add_usage(usage("H", "sent", 30, "2024-03-05T10:02:00Z").synced(SyncState::Synced));
  log::LogCapture logs;
  const auto batch = build();
  const auto& e = batch.entries.at(0);
  ASSERT_EQ(e.appActivity.size(), 4u);
  EXPECT_EQ(e.appActivity[0], (api::sync::AppActivityEntry{"A", "early", std::nullopt, 180, "2024-03-05T10:00:00Z"}));
  EXPECT_EQ(e.appActivity[1], (api::sync::AppActivityEntry{"C", "blink", std::nullopt, 0, "2024-03-05T10:03:00Z"}));
  EXPECT_EQ(e.appActivity[2].windowTitle.size(), 1000u);
  EXPECT_EQ(e.appActivity[2].url->size(), 2000u);
  EXPECT_EQ(e.appActivity[3].windowTitle, std::string(999, 'x'));
  EXPECT_EQ(batch.slots[0].app_usage_ids, (std::vector<std::int64_t>{before, zero_in, long_title, astral_title}));
  EXPECT_EQ(batch.slots[0].app_activity_count, 4u);
  // Written back: the clipped row, and the zeroed ones with their start unchanged.
  EXPECT_EQ(text_of("SELECT started_at FROM app_usage WHERE id = ?", before), "2024-03-05T10:00:00Z");
  EXPECT_EQ(int_of("SELECT duration_secs FROM app_usage WHERE id = ?", before), 180);
  for (auto id : {after, zero_out, broken}) {
    EXPECT_EQ(int_of("SELECT duration_secs FROM app_usage WHERE id = ?", id), 0);
    EXPECT_EQ(int_of("SELECT synced FROM app_usage WHERE id = ?", id), 0);
  }
  EXPECT_EQ(text_of("SELECT started_at FROM app_usage WHERE id = ?", broken), "10 o'clock");
  EXPECT_EQ(int_of("SELECT duration_secs FROM app_usage WHERE id = ?", sent_before), 30);
  EXPECT_TRUE(logs.contains(fmt::format("[sync] truncated 3 app_usage field(s) for slot {} to server limits", slot)));
  EXPECT_TRUE(logs.contains(fmt::format("[sync] dropped 3 out-of-bounds app_usage row(s) for slot {}", slot)));
}

TEST_F(BatchBuilder, AtMostAHundredUsageRowsAndTheRestUntouched) {
  const auto slot = add_slot(ten_minutes_at_ten());
  std::vector<std::int64_t> rows;
  for (int i = 0; i < 150; ++i)
    rows.push_back(add_usage(
        UsageRow{}.time_slot_id(slot).app_name("App").window_title("T").duration_secs(999).started_at("2024-03-05T10:09:00Z")));
  const auto batch = build();
  ASSERT_EQ(batch.entries[0].appActivity.size(), 100u);
  EXPECT_EQ(batch.slots[0].app_usage_ids.front(), rows[0]);
  EXPECT_EQ(batch.slots[0].app_usage_ids.back(), rows[99]);
  EXPECT_EQ(int_of("SELECT duration_secs FROM app_usage WHERE id = ?", rows[99]), 60);
  EXPECT_EQ(int_of("SELECT duration_secs FROM app_usage WHERE id = ?", rows[100]), 999);
}

TEST_F(BatchBuilder, AClientIdIsOnlySentOnceItIsStored) {
  const auto refused = add_slot(ten_minutes_at_ten());
  const auto kept = add_slot(ten_minutes_at_ten()
                                 .started_at("2024-03-05T11:00:00Z")
                                 .ended_at("2024-03-05T11:10:00Z")
                                 .client_id("6f9619ff-8b86-4d11-b42d-00c04fc964ff"));
  Refusal refusal(store_.pool(),
                  {.table = "time_slots", .statement = "UPDATE OF client_id", .message = "refused for the test"});
  const auto batch = build();
  EXPECT_FALSE(in_batch(batch, refused));
  EXPECT_TRUE(in_batch(batch, kept));
  EXPECT_EQ(entry_of(batch, kept).clientId, "6f9619ff-8b86-4d11-b42d-00c04fc964ff");
  // No penalty: still pending, attempts untouched, and the next cycle tries again.
  EXPECT_EQ(state_of(refused), 0);
  EXPECT_EQ(int_of("SELECT sync_attempts FROM time_slots WHERE id = ?", refused), 0);
  refusal.lift();
  const auto next = build();
  ASSERT_TRUE(in_batch(next, refused));
  EXPECT_EQ(entry_of(next, refused).clientId, text_of("SELECT client_id FROM time_slots WHERE id = ?", refused));
  // The same id again in the cycle after.
  EXPECT_EQ(entry_of(build(), refused).clientId, entry_of(next, refused).clientId);
}

TEST_F(BatchBuilder, ARepairIsWrittenFirstAndAFailedOneSkipsTheSlotForThisCycle) {
  const auto slot = add_slot(ten_minutes_at_ten().ended_at("the end").duration_secs(50400));
  Refusal refusal(store_.pool(), {.table = "time_slots", .statement = "UPDATE OF ended_at", .message = "refused for the test"});
  log::LogCapture logs;
  EXPECT_FALSE(in_batch(build(), slot));
  EXPECT_TRUE(logs.contains(fmt::format("[sync] failed to persist timestamp repair for slot {} — skipping this cycle: ", slot)));
  EXPECT_EQ(state_of(slot), 0);

  // Once the store takes it, the repair is written first and the slot goes as repaired.
  refusal.lift();
  const auto batch = build();
  ASSERT_TRUE(in_batch(batch, slot));
  EXPECT_EQ(entry_of(batch, slot).durationSeconds, 7200);
  EXPECT_EQ(text_of("SELECT ended_at FROM time_slots WHERE id = ?", slot), "2024-03-05T12:00:00Z");
  EXPECT_EQ(int_of("SELECT duration_secs FROM time_slots WHERE id = ?", slot), 7200);
  EXPECT_TRUE(logs.contains(fmt::format("[sync] slot {} timestamps repaired for sync determinism: started_at=", slot)));
}

TEST_F(BatchBuilder, EntryTimesAreLocalWithTheirOffset) {
  util::ScopedLocalZone berlin("Europe/Berlin");
  const auto winter = add_slot(ten_minutes_at_ten());
  const auto batch = build();
  EXPECT_EQ(entry_of(batch, winter).startedAt, "2024-03-05T11:00:00+01:00");
  EXPECT_EQ(entry_of(batch, winter).endedAt, "2024-03-05T11:10:00+01:00");
  EXPECT_EQ(batch.slots[0].started_at, "2024-03-05T10:00:00+00:00");
}

TEST_F(BatchBuilder, StaleStubsAreDeleted) {
  const auto old_stub =
      add_slot(ten_minutes_at_ten().started_at("2000-01-01T00:00:00Z").ended_at(std::nullopt).duration_secs(0));
  const auto old_break = add_slot(ten_minutes_at_ten().started_at("2000-01-01T00:00:00Z").duration_secs(0).is_break(1));
  const auto fresh = add_slot(ten_minutes_at_ten().started_at("2999-01-01T00:00:00Z").ended_at(std::nullopt).duration_secs(0));
  auto n = delete_stale_recovered_stubs(store_.pool(), 1);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_FALSE(text_of("SELECT project_id FROM time_slots WHERE id = ?", old_stub));
  EXPECT_TRUE(text_of("SELECT project_id FROM time_slots WHERE id = ?", old_break));
  EXPECT_TRUE(text_of("SELECT project_id FROM time_slots WHERE id = ?", fresh));
}
}  // namespace
}  // namespace tembrel::sync
