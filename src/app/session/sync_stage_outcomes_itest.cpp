// The outcome tables of the upload stages, one row per outcome, each over a whole sync cycle
// against the service stand-in: work notes, screenshots, idle periods (after their slot and in the
// catch-up of a later cycle), the discard of screenshots taken during idle time, and the reset of
// slots stuck on over-long window titles.
#include "sync/cycle.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/session/testing/sync_cycle_fixture.hpp"
#include "support/refusal.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace tembrel::sync {
namespace {

using nlohmann::json;
using cycle_testing::CycleTest;
using tembrel::testing::IdlePeriodRow;
using tembrel::testing::NoteRow;
using tembrel::testing::SyncState;
using tembrel::testing::ScreenshotRow;
using tembrel::testing::sqlite_now;
using tembrel::testing::UsageRow;

// What the stand-in answers an upload: its route's own answer, or a scripted one.
struct Answer {
  std::optional<int> status;  // none: the route answers
  json body = nullptr;
  int count = 1;              // how many requests get the scripted answer
  bool drop = false;          // the connection closes without an answer
  std::optional<std::string> raw;
};

const Answer kRoute{};
Answer status(int s, json body = nullptr, int count = 1) { return {s, std::move(body), count}; }
const Answer kNoAnswer{0, nullptr, 1, true};
// A 401 the refresh does not cure: the upload is refused again with the new token.
const Answer kUnauthorizedTwice = status(401, {{"code", "UNAUTHORIZED"}}, 2);

class StageOutcomes : public CycleTest {
 protected:
  void answer(const std::string& path, const Answer& a) {
    if (!a.status) return;
    json s = {{"method", "POST"}, {"path", "/api/v1" + path}, {"status", *a.status}, {"count", a.count}};
    if (a.drop) s["drop"] = true;
    if (a.raw) s["raw"] = *a.raw;
    if (!a.body.is_null()) s["body"] = a.body;
    script(s);
  }
  // A pending ten-minute slot that ended half an hour ago.
  std::int64_t pending_slot() { return slot(std::nullopt, "-40 minutes", "-30 minutes"); }
  std::int64_t count_of(const std::string& sql, std::int64_t id) { return store.count(sql, {id}); }
  // A pending screenshot of the slot, taken 35 minutes before SQLite's 'now'.
  std::int64_t screenshot(std::int64_t slot, const std::string& path, std::int64_t attempts = 0) {
    return store.insert(ScreenshotRow{}
                            .time_slot_id(slot)
                            .file_path(path)
                            .taken_at(sqlite_now("-35 minutes", "%Y-%m-%dT%H:%M:%S+00:00"))
                            .sync_attempts(attempts));
  }
};

// ---- work notes --------------------------------------------------------------------------------

TEST_F(StageOutcomes, Notes) {
  struct Case {
    const char* what;
    Answer answer;
    std::int64_t synced;
    bool remote_id;
    std::int64_t attempts;
    const char* line;  // the stage's line, "{}" for the note id
  };
  const Case cases[] = {
      {"accepted", kRoute, 1, true, 0, "[sync] note {} synced (client_id="},
      {"accepted after a refreshed token", status(401, {{"code", "UNAUTHORIZED"}}), 1, true, 0, "[sync] note {} synced (client_id="},
      {"accepted without a note id", status(201, json::object()), 0, false, 1, "[sync] note {} reported success with an empty noteId"},
      {"accepted with an empty note id", status(201, {{"noteId", ""}}), 0, false, 1, "[sync] note {} reported success with an empty noteId"},
      {"already on the service", status(409, {{"code", "DUPLICATE_NOTE"}}), 1, false, 0, "[sync] note {} already on server (409 dedup)"},
      {"no answer", kNoAnswer, 0, false, 0, "[sync] note {} skipped (auth/transient, no penalty, will retry): error sending request"},
      {"refused again after the refresh", kUnauthorizedTwice, 0, false, 0, "[sync] note {} skipped (auth/transient, no penalty, will retry): 401"},
      {"server error", status(503, {{"code", "UNAVAILABLE"}}), 0, false, 0, "[sync] note {} skipped (auth/transient, no penalty, will retry): 503"},
      {"bad request", status(400, {{"code", "VALIDATION_ERROR"}}), 0, false, 1, "[sync] note {} failed: 400"},
      {"unprocessable", status(422, {{"code", "VALIDATION_ERROR"}}), 0, false, 1, "[sync] note {} failed: 422"},
  };
  ASSERT_EQ(svc.control("sync", R"({"projects":["p-1"]})").status, 200);  // the notes' project
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store.exec("DELETE FROM notes");
    const auto note = store.insert(NoteRow{}
                                       .profile_id(profile)
                                       .project_id("p-1")
                                       .content(std::string("note: ") + c.what)
                                       .created_at("2024-03-05T10:00:00Z"));
    answer("/desktop/notes", c.answer);
    log::LogCapture logs;
    EXPECT_FALSE(cycle());
    EXPECT_EQ(count_of("SELECT synced FROM notes WHERE id = ?", note), c.synced);
    EXPECT_EQ(count_of("SELECT sync_attempts FROM notes WHERE id = ?", note), c.attempts);
    EXPECT_EQ(store.text("SELECT remote_id FROM notes WHERE id = ?", {note}).has_value(), c.remote_id);
    EXPECT_TRUE(logs.contains(fmt::format(fmt::runtime(c.line), note))) << c.line;
  }
}

// ---- screenshots -------------------------------------------------------------------------------

// A screenshot left pending by the pass after its slot's acceptance is tried again by the
// catch-up at the end of the same cycle: a scripted refusal answers both (twice the attempts and
// reports of one).
TEST_F(StageOutcomes, ScreenshotsOfASlotJustAccepted) {
  report_crashes();
  struct Case {
    const char* what;
    Answer answer;
    std::int64_t synced;
    std::int64_t attempts;
    bool file_kept;
    const char* line;
    std::size_t reports = 0;         // "Screenshot upload failed: ..." to the crash reports
    bool file_missing = false;       // the file is gone before the upload
    std::int64_t attempts_before = 0;
  };
  const auto both_passes = [](Answer a) {
    a.count *= 2;
    return a;
  };
  const Case cases[] = {
      {"accepted", kRoute, 1, 0, false, "[sync] screenshot uploaded: "},
      {"accepted after a refreshed token", status(401, {{"code", "UNAUTHORIZED"}}), 1, 0, false, "[sync] screenshot uploaded: "},
      {"already on the service", status(409, {{"code", "DUPLICATE_SCREENSHOT"}}), 1, 0, false,
       "already on server (409 dedup) \u2014 marking synced and removing file"},
      {"refused by the plan", status(403, {{"code", "PLAN_FEATURE_REQUIRED"}}), 3, 0, false,
       "[sync] screenshot refused by the organization's plan \u2014 dropping (never uploaded): "},
      {"file gone", kRoute, 3, 0, false, "[sync] screenshot file missing, marking skipped (never uploaded): ", 0, true},
      // No read of a file fails so here; the rule reads the error's text, which a code can carry.
      {"file held by another process", both_passes(status(423, {{"code", "sharing violation"}})), 0, 0, true,
       "[sync] screenshot file temporarily unavailable (no penalty): 423 sharing violation"},
      {"no answer", both_passes(kNoAnswer), 0, 0, true,
       "[sync] screenshot upload transient network error (no penalty, will retry): error sending request"},
      {"server error", both_passes(status(503, {{"code", "UNAVAILABLE"}})), 0, 0, true,
       "[sync] screenshot upload transient server error (no penalty, will retry): 503 UNAVAILABLE"},
      {"refused without the plan code", both_passes(status(403, {{"code", "FORBIDDEN"}})), 0, 2, true,
       "[sync] screenshot failed: 403 FORBIDDEN", 2},
      {"refused again after the refresh", both_passes(kUnauthorizedTwice), 0, 2, true,
       "[sync] screenshot failed: 401 UNAUTHORIZED", 2},
      {"an answer that cannot be read", both_passes(Answer{201, nullptr, 1, false, "not json"}), 0, 2, true,
       "[sync] screenshot failed: error decoding response body", 2},
      // At 20 attempts the catch-up no longer takes it; the completion of a cycle that accepted a
      // slot puts it back to 0 for another round.
      {"refused at the twentieth attempt", status(400, {{"code", "VALIDATION_ERROR"}}), 0, 0, true,
       "[sync] screenshot upload abandoned after 20 attempts \u2014 file retained, left unsynced: ", 1, false, 19},
  };
  std::size_t reports = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store.exec("DELETE FROM time_slots");
    const auto id = pending_slot();
    const auto file = store.dir() / "shot.jpg";
    tembrel::testing::write_file(file, "\xff\xd8jpeg");
    const auto shot = screenshot(id, file.string(), c.attempts_before);
    if (c.file_missing) std::filesystem::remove(file);
    answer("/desktop/time-entries/:id/screenshots", c.answer);
    log::LogCapture logs;
    EXPECT_FALSE(cycle());
    EXPECT_EQ(synced_state(id), 1) << "the slot went first";
    EXPECT_EQ(count_of("SELECT synced FROM screenshots WHERE id = ?", shot), c.synced);
    EXPECT_EQ(count_of("SELECT sync_attempts FROM screenshots WHERE id = ?", shot), c.attempts);
    EXPECT_EQ(std::filesystem::exists(file), c.file_kept);
    EXPECT_TRUE(logs.contains(c.line)) << c.line;
    reports += c.reports;
    const auto events = crash_events();
    ASSERT_EQ(events.size(), reports);
    if (c.reports > 0) {
      EXPECT_TRUE(events.back()["event"]["message"]["formatted"].get<std::string>().starts_with("Screenshot upload failed: "));
    }
  }
}

TEST_F(StageOutcomes, AScreenshotLeftPendingGoesUpWithTheCatchUpOfALaterCycle) {
  const auto id = pending_slot();
  const auto file = store.dir() / "later.jpg";
  tembrel::testing::write_file(file, "\xff\xd8later");
  const auto shot = screenshot(id, file.string());
  answer("/desktop/time-entries/:id/screenshots", status(503, {{"code", "UNAVAILABLE"}}, 2));  // both passes
  EXPECT_FALSE(cycle());
  ASSERT_EQ(count_of("SELECT synced FROM screenshots WHERE id = ?", shot), 0);
  log::LogCapture logs;
  EXPECT_FALSE(cycle());
  EXPECT_TRUE(logs.contains("[sync] retrying 1 orphan screenshots"));
  EXPECT_EQ(count_of("SELECT synced FROM screenshots WHERE id = ?", shot), 1);
  EXPECT_FALSE(std::filesystem::exists(file));
  const auto stored = state()["screenshots"];
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["timeEntryId"], store.text("SELECT remote_id FROM time_slots WHERE id = ?", {id}));
}

// ---- idle periods ------------------------------------------------------------------------------

// The same rules after the slot's acceptance and in the catch-up of a later cycle, with the lines
// of each pass.
TEST_F(StageOutcomes, IdlePeriods) {
  struct Case {
    const char* what;
    Answer answer;
    std::int64_t synced;
    std::int64_t attempts;
    const char* after_slot;  // "{}" for the idle period's id
    const char* catch_up;
  };
  const Case cases[] = {
      {"accepted", kRoute, 1, 0, "[sync] idle period {} synced (slot=", "[sync] pending idle period {} synced (entry="},
      {"accepted after a refreshed token", status(401, {{"code", "UNAUTHORIZED"}}), 1, 0, "[sync] idle period {} synced (slot=",
       "[sync] pending idle period {} synced (entry="},
      {"already on the service", status(409, {{"code", "DUPLICATE"}}), 1, 0,
       "[sync] idle period {} already on server (409 dedup) \u2014 marking synced",
       "[sync] pending idle period {} already on server (409 dedup) \u2014 marking synced"},
      {"no answer", kNoAnswer, 0, 0, "[sync] idle period {} skipped (auth, will retry): error sending request",
       "[sync] pending idle period {} skipped (auth, will retry): error sending request"},
      {"refused again after the refresh", kUnauthorizedTwice, 0, 0, "[sync] idle period {} skipped (auth, will retry): 401",
       "[sync] pending idle period {} skipped (auth, will retry): 401"},
      {"server error", status(502, {{"code", "BAD_GATEWAY"}}), 0, 0, "[sync] idle period {} skipped (auth, will retry): 502",
       "[sync] pending idle period {} skipped (auth, will retry): 502"},
      {"unprocessable", status(422, {{"code", "VALIDATION_ERROR"}}), 0, 1, "[sync] idle period {} failed: 422",
       "[sync] pending idle period {} failed: 422"},
      {"bad request", status(400, {{"code", "VALIDATION_ERROR"}}), 0, 1, "[sync] idle period {} failed: 400",
       "[sync] pending idle period {} failed: 400"},
  };
  const std::string path = "/desktop/time-entries/:id/idle-periods";
  for (const bool catch_up : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (catch_up ? ", in the catch-up" : ", after its slot"));
      store.exec("DELETE FROM time_slots");
      const auto id = pending_slot();
      const auto idle = store.insert(IdlePeriodRow{}
                                         .time_slot_id(id)
                                         .started_at(sqlite_now("-38 minutes"))
                                         .ended_at(sqlite_now("-36 minutes"))
                                         .duration_secs(120));
      if (catch_up) {
        // The first cycle accepts the slot and leaves the period as it was.
        answer(path, status(503, {{"code", "UNAVAILABLE"}}));
        EXPECT_FALSE(cycle());
        ASSERT_EQ(synced_state(id), 1);
        ASSERT_EQ(count_of("SELECT synced FROM idle_periods WHERE id = ?", idle), 0);
      }
      answer(path, c.answer);
      log::LogCapture logs;
      EXPECT_FALSE(cycle());
      EXPECT_EQ(count_of("SELECT synced FROM idle_periods WHERE id = ?", idle), c.synced);
      EXPECT_EQ(count_of("SELECT sync_attempts FROM idle_periods WHERE id = ?", idle), c.attempts);
      const char* line = catch_up ? c.catch_up : c.after_slot;
      EXPECT_TRUE(logs.contains(fmt::format(fmt::runtime(line), idle))) << line;
    }
  }
}

// ---- screenshots taken during idle time -----------------------------------------------------------

TEST_F(StageOutcomes, ScreenshotsTakenDuringIdleTimeAreDiscardedBeforeAnyUpload) {
  struct Case {
    const char* what;
    const char* taken_at;  // the idle period runs 10:02:00 to 10:04:00
    std::int64_t synced;
    bool file_kept;
    bool uploaded;
    bool file_missing = false;
    bool marking_refused = false;  // the store refuses the discard (the slot is held meanwhile)
  };
  const Case cases[] = {
      {"inside the idle period", "2024-03-05T10:03:00+00:00", 3, false, false},
      {"at its start", "2024-03-05T10:02:00+00:00", 1, false, true},
      {"at its end", "2024-03-05T10:04:00+00:00", 1, false, true},
      {"inside, file already gone", "2024-03-05T10:03:00+00:00", 3, false, false, true},
      {"inside, the store refuses the discard", "2024-03-05T10:03:00+00:00", 0, true, false, false, true},
  };
  std::optional<tembrel::testing::Refusal> refused;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store.exec("DELETE FROM time_slots");
    refused.reset();
    const auto id = store.insert(mine()
                                     .started_at("2024-03-05T10:00:00Z")
                                     .ended_at("2024-03-05T10:10:00Z")
                                     .synced(c.marking_refused ? SyncState::Held : SyncState::Pending));
    store.insert(IdlePeriodRow{}
                     .time_slot_id(id)
                     .started_at("2024-03-05T10:02:00Z")
                     .ended_at("2024-03-05T10:04:00Z")
                     .duration_secs(120)
                     .synced(SyncState::Synced));
    const auto file = store.dir() / "idle.jpg";
    tembrel::testing::write_file(file, "\xff\xd8idle");
    const auto shot =
        store.insert(ScreenshotRow{}.time_slot_id(id).file_path(file.string()).taken_at(std::string(c.taken_at)));
    if (c.file_missing) std::filesystem::remove(file);
    if (c.marking_refused)
      refused.emplace(store.pool(), tembrel::testing::Refusal::Of{.table = "screenshots",
                                                                  .statement = "UPDATE OF synced",
                                                                  .when = "NEW.synced = 3",
                                                                  .message = "refused for the test"});
    const auto uploads_before = state()["screenshots"].size();
    log::LogCapture logs;
    EXPECT_FALSE(cycle());
    EXPECT_EQ(count_of("SELECT synced FROM screenshots WHERE id = ?", shot), c.synced);
    EXPECT_EQ(std::filesystem::exists(file), c.file_kept);
    EXPECT_EQ(state()["screenshots"].size() - uploads_before, c.uploaded ? 1u : 0u);
    const bool discarded = c.synced == 3;
    EXPECT_EQ(logs.contains(fmt::format("[sync] discarded idle-window screenshot id={} (no screenshots during idle): ", shot)),
              discarded);
    if (c.marking_refused) {
      EXPECT_TRUE(logs.contains(fmt::format(
          "[sync] failed to mark idle-window screenshot {} skipped \u2014 keeping file for retry: ", shot)));
    }
  }
}

// ---- slots stuck on over-long window titles ------------------------------------------------------

TEST_F(StageOutcomes, SlotsStuckOnOverLongTitlesGetAnotherChance) {
  std::string emoji600, emoji500;
  for (int i = 0; i < 600; ++i) emoji600 += "\U0001F600";
  for (int i = 0; i < 500; ++i) emoji500 += "\U0001F600";
  struct Case {
    const char* what;
    std::string title;
    std::optional<std::string> url;
    std::int64_t usage_synced;
    bool reset;
    std::string sent_title = {};  // a reset slot goes up in the same cycle, cut to the limits
    std::optional<std::string> sent_url = {};
  };
  const Case cases[] = {
      {"a title of 1001", std::string(1001, 't'), std::nullopt, 0, true, std::string(1000, 't')},
      {"a title of 1000", std::string(1000, 't'), std::nullopt, 0, false},
      {"600 emoji, 1200 UTF-16 units", emoji600, std::nullopt, 0, true, emoji500},
      {"500 emoji, 1000 UTF-16 units", emoji500, std::nullopt, 0, false},
      {"an address of 2001", "title", std::string(2001, 'u'), 0, true, "title", std::string(2000, 'u')},
      {"an address of 2000", "title", std::string(2000, 'u'), 0, false},
      {"a long title already sent", std::string(1001, 't'), std::nullopt, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store.exec("DELETE FROM time_slots");
    const auto id = store.insert(
        mine().started_at(sqlite_now("-40 minutes")).ended_at(sqlite_now("-30 minutes")).sync_attempts(20));
    store.insert(UsageRow{}
                     .time_slot_id(id)
                     .app_name("Editor")
                     .window_title(c.title)
                     .url(c.url)
                     .duration_secs(60)
                     .started_at(*store.text("SELECT started_at FROM time_slots WHERE id = ?", {id}))
                     .synced(c.usage_synced));
    const auto entries_before = state()["entries"].size();
    log::LogCapture logs;
    EXPECT_FALSE(cycle());
    EXPECT_EQ(logs.contains("[sync] reset sync_attempts for 1 app_usage limit-stuck slot(s)"), c.reset);
    EXPECT_EQ(synced_state(id), c.reset ? 1 : 0);
    EXPECT_EQ(attempts(id), c.reset ? 0 : 20);
    const auto entries = state()["entries"];
    ASSERT_EQ(entries.size() - entries_before, c.reset ? 1u : 0u);
    if (c.reset) {
      const auto& sent = entries.back()["appActivity"].at(0);
      EXPECT_EQ(sent["windowTitle"], c.sent_title);
      if (c.sent_url) {
        EXPECT_EQ(sent["url"], *c.sent_url);
      }
    }
  }
}

}  // namespace
}  // namespace tembrel::sync
