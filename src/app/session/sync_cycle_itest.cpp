// Whole sync cycles against the service stand-in: a real store, real HTTP, scripted refusals, and
// the session expiry a refused refresh token ends in.
#include "sync/cycle.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/client.hpp"
#include "api/sync/sync_api.hpp"
#include "app/session/expire.hpp"
#include "app/session/testing/sync_cycle_fixture.hpp"
#include "app/settings_manifest/settings_manifest.hpp"
#include "auth/refresh_guard.hpp"
#include "crash/client.hpp"
#include "db/held_release.hpp"
#include "db/models/user.hpp"
#include "platform/fake/fake_network_routes.hpp"
#include "support/dev_service.hpp"
#include "support/test_store.hpp"
#include "support/wait_for.hpp"
#include "sync/testing/slots.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"
#include "util/unix_time.hpp"

namespace tembrel::sync {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using cycle_testing::CycleTest;
using tembrel::testing::IdlePeriodRow;
using tembrel::testing::ScreenshotRow;
using tembrel::testing::sqlite_now;
using tembrel::testing::SyncState;
namespace rt = util::runtime;

TEST_F(CycleTest, OutOfOrderResultsMarkTheRightSlotsAndUploadTheirChildrenAtOnce) {
  ASSERT_EQ(svc.control("sync", R"({"reverse":true})").status, 200);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    const auto id = slot("00000000-0000-4000-8000-00000000000" + std::to_string(i), "-" + std::to_string(60 - 10 * i) + " minutes",
                         "-" + std::to_string(50 - 10 * i) + " minutes");
    const auto file = store.dir() / ("shot-" + std::to_string(i) + ".jpg");
    tembrel::testing::write_file(file, "\xff\xd8jpeg" + std::to_string(i));
    store.insert(ScreenshotRow{}
                     .time_slot_id(id)
                     .file_path(file.string())
                     .taken_at(sqlite_now("-" + std::to_string(55 - 10 * i) + " minutes", "%Y-%m-%dT%H:%M:%S+00:00")));
    store.insert(IdlePeriodRow{}
                     .time_slot_id(id)
                     .started_at(sqlite_now("-" + std::to_string(58 - 10 * i) + " minutes"))
                     .ended_at(sqlite_now("-" + std::to_string(57 - 10 * i) + " minutes"))
                     .duration_secs(120));
    ids.push_back(id);
  }
  EXPECT_FALSE(cycle());
  const auto st = state();
  ASSERT_EQ(st["entries"].size(), 3u);
  for (const auto& e : st["entries"]) {
    const auto local = store.text("SELECT remote_id FROM time_slots WHERE client_id = ? AND synced = 1",
                                  {e["clientId"].get<std::string>()});
    EXPECT_EQ(local, e["id"].get<std::string>());
  }
  EXPECT_EQ(st["screenshots"].size(), 3u);
  EXPECT_EQ(st["idlePeriods"].size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(std::filesystem::exists(store.dir() / ("shot-" + std::to_string(i) + ".jpg")));
  // Each child went under its own slot's entry.
  for (const auto& s : st["screenshots"]) {
    const auto slot_id = store.count("SELECT time_slot_id FROM screenshots WHERE client_screenshot_id = ?",
                                     {s["fields"]["clientScreenshotId"].get<std::string>()});
    EXPECT_EQ(store.text("SELECT remote_id FROM time_slots WHERE id = ?", {slot_id}), s["timeEntryId"].get<std::string>());
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "sync-completed");
}

TEST_F(CycleTest, ResultsWithoutKeysCountAnAttemptForEverySlot) {
  const auto a = slot(std::nullopt, "-60 minutes", "-50 minutes");
  const auto b = slot(std::nullopt, "-40 minutes", "-30 minutes");
  script({{"method", "POST"}, {"path", "/api/v1/desktop/time-entries/sync-v2"},
          {"body", {{"entries", {{{"status", "SYNCED"}, {"timeEntryId", "te-x"}}}}, {"synced", 1}, {"failed", 0}}}});
  EXPECT_FALSE(cycle());
  for (auto id : {a, b}) {
    EXPECT_EQ(synced_state(id), 0);
    EXPECT_EQ(attempts(id), 1);
  }
}

TEST_F(CycleTest, BatchRefusalsAreDecidedForTheWholeBatch) {
  struct Case {
    const char* what;
    int slots;
    int status;
    json body;
    std::int64_t state;
    std::optional<std::string> reason;
    std::int64_t attempts;
    std::optional<std::pair<std::string, std::string>> event;
  };
  const Case cases[] = {
      {"409 on one slot", 1, 409, {{"code", "CONFLICT"}}, 3, "SERVER_CONFLICT", 0, std::nullopt},
      {"403 tracking limit", 2, 403, {{"code", "TRACKING_LIMIT_REACHED"}}, 4, "SERVER_TRACKING_LIMIT_REACHED", 0,
       std::pair<std::string, std::string>{"tracking-policy-refused", R"({"reason":"SERVER_TRACKING_LIMIT_REACHED"})"}},
      {"503", 2, 503, {{"code", "UNAVAILABLE"}}, 0, std::nullopt, 0, std::nullopt},
      {"400 on one slot", 1, 400, {{"code", "VALIDATION_ERROR"}}, 0, std::nullopt, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store.exec("DELETE FROM time_slots");
    events.clear();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < c.slots; ++i)
      ids.push_back(slot(std::nullopt, "-" + std::to_string(60 - 10 * i) + " minutes", "-" + std::to_string(50 - 10 * i) + " minutes"));
    script({{"method", "POST"}, {"path", "/api/v1/desktop/time-entries/sync-v2"}, {"status", c.status}, {"body", c.body}});
    EXPECT_TRUE(cycle());
    for (auto id : ids) {
      EXPECT_EQ(synced_state(id), c.state);
      EXPECT_EQ(reason(id), c.reason);
      EXPECT_EQ(attempts(id), c.attempts);
    }
    if (c.event) {
      EXPECT_TRUE(emitted(c.event->first, c.event->second));
    }
    EXPECT_FALSE(emitted("sync-completed", "")) << "no completion after a refused batch";
  }
}

TEST_F(CycleTest, A400OnThreeSlotsPostsEachAlone) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(slot(std::nullopt, "-" + std::to_string(60 - 10 * i) + " minutes", "-" + std::to_string(50 - 10 * i) + " minutes"));
  script({{"method", "POST"}, {"path", "/api/v1/desktop/time-entries/sync-v2"}, {"status", 400}, {"body", {{"code", "BAD"}}}});
  EXPECT_FALSE(cycle());
  const auto sent = posts("/desktop/time-entries/sync-v2");
  ASSERT_EQ(sent.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(json::parse(sent[i]["body"].get<std::string>())["entries"].size(), 1u);
  for (auto id : ids) EXPECT_EQ(synced_state(id), 1);
  EXPECT_EQ(state()["entries"].size(), 3u);
}

TEST_F(CycleTest, TransientFailuresAreReportedOnlyFromTheSixthFailingCycleOn) {
  auto crash_client = crash::Client::start({.dsn = "http://testkey@127.0.0.1:" + std::to_string(svc.port()) + "/42",
      .clock = util::system_clock()});
  ASSERT_TRUE(crash_client);
  crash_reports = *crash_client;
  const auto id = slot();
  script({{"method", "POST"}, {"path", "/api/v1/desktop/time-entries/sync-v2"}, {"status", 503}, {"count", 0},
          {"body", {{"code", "UNAVAILABLE"}}}});
  for (std::uint32_t before = 0; before < 5; ++before) EXPECT_TRUE(cycle(before));
  (*crash_client)->flush(5s);
  EXPECT_EQ(json::parse(svc.control_get("crash/events").body)["events"].size(), 0u);
  EXPECT_TRUE(cycle(5));
  (*crash_client)->flush(5s);
  EXPECT_EQ(json::parse(svc.control_get("crash/events").body)["events"].size(), 1u);
  EXPECT_EQ(synced_state(id), 0);
  EXPECT_EQ(attempts(id), 0);
}

// Crash reports of a batch decided as a whole count every slot of it as failed.
TEST_F(CycleTest, WholeBatchFailureReportsCountEverySlotAsFailed) {
  report_crashes();
  struct Case {
    const char* what;
    int slots;
    int status;
    json body;
    std::uint32_t failures_before;
    const char* stage;
  };
  const Case cases[] = {
      {"409 on one slot", 1, 409, {{"code", "CONFLICT"}}, 0, "single_entry_409_conflict"},
      {"403 without a code on three", 3, 403, {{"code", "FORBIDDEN"}}, 0, "request_rejected"},
      {"503 on two, the sixth failing cycle", 2, 503, {{"code", "UNAVAILABLE"}}, 5, "transient_server_error"},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store.exec("DELETE FROM time_slots");
    for (int i = 0; i < c.slots; ++i)
      slot(std::nullopt, "-" + std::to_string(60 - 10 * i) + " minutes", "-" + std::to_string(50 - 10 * i) + " minutes");
    script({{"method", "POST"}, {"path", "/api/v1/desktop/time-entries/sync-v2"}, {"status", c.status}, {"body", c.body}});
    EXPECT_TRUE(cycle(c.failures_before));
    const auto events = crash_events();
    ASSERT_EQ(events.size(), seen + 1);
    const auto& tags = events[seen++]["event"]["tags"];
    EXPECT_EQ(tags["sync.failure_stage"], c.stage);
    EXPECT_EQ(tags["sync.batch_size"], std::to_string(c.slots));
    EXPECT_EQ(tags["sync.individual_success"], "0");
    EXPECT_EQ(tags["sync.individual_failures"], std::to_string(c.slots));
  }
}

// A request too large for the service is sent again entry by entry; a single entry still too
// large costs an attempt per cycle until it is no longer taken, and never holds the others back.
TEST_F(CycleTest, AnEntryTooLargeForTheServiceNeverBlocksTheQueue) {
  const std::string big_id = "00000000-0000-4000-8000-0000000000b1";
  const auto a = slot(std::nullopt, "-60 minutes", "-50 minutes");
  const auto big = slot(big_id, "-50 minutes", "-40 minutes");
  const auto b = slot(std::nullopt, "-40 minutes", "-30 minutes");
  ASSERT_EQ(svc.control("sync", json{{"tooLarge", {big_id}}}.dump()).status, 200);

  EXPECT_FALSE(cycle());
  EXPECT_EQ(posts("/desktop/time-entries/sync-v2").size(), 4u) << "the batch, then each entry alone";
  EXPECT_EQ(synced_state(a), 1);
  EXPECT_EQ(synced_state(b), 1);
  EXPECT_EQ(synced_state(big), 0);
  EXPECT_EQ(attempts(big), 1);

  const auto c = slot(std::nullopt, "-30 minutes", "-20 minutes");
  EXPECT_FALSE(cycle());
  EXPECT_EQ(synced_state(c), 1);
  EXPECT_EQ(attempts(big), 2);

  // Alone, it is a batch of one: one attempt per cycle, up to the limit.
  store.exec("UPDATE time_slots SET sync_attempts = 19 WHERE id = ?", {big});
  EXPECT_TRUE(cycle());
  EXPECT_EQ(attempts(big), 20);
  const auto sent = posts("/desktop/time-entries/sync-v2").size();
  EXPECT_FALSE(cycle());
  EXPECT_EQ(posts("/desktop/time-entries/sync-v2").size(), sent) << "no longer taken";
  EXPECT_EQ(state()["entries"].size(), 3u);
}

// The wall clock set back an hour while tracking: the chunk closed at the last tick lies ahead of
// the clock. It waits, whole, and goes up unchanged once the clock has passed it.
TEST_F(CycleTest, AChunkAheadOfTheClockGoesUpWholeOnceTheClockHasPassedIt) {
  log::LogCapture logs;
  const auto ahead = store.insert(
      mine().started_at(sqlite_now("+3600 seconds")).ended_at(sqlite_now("+3671 seconds")).duration_secs(71));
  const auto after = store.insert(
      mine().started_at(sqlite_now("-120 seconds")).ended_at(sqlite_now("-0 seconds")).duration_secs(120));
  const auto stored_start = store.text("SELECT started_at FROM time_slots WHERE id = ?", {ahead});
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(cycle());
    clock->advance(30s);
  }
  EXPECT_EQ(synced_state(after), 1);
  EXPECT_EQ(synced_state(ahead), 0);
  EXPECT_EQ(attempts(ahead), 0);
  EXPECT_EQ(state()["entries"].size(), 1u);
  const auto named = std::ranges::count_if(logs.messages(), [&](const std::string& m) {
    return m.starts_with(fmt::format("[sync] slot {} lies ahead of the clock", ahead));
  });
  EXPECT_EQ(named, 1) << "named once while it waits";

  clock->advance(3600s);
  EXPECT_FALSE(cycle());
  EXPECT_EQ(synced_state(ahead), 1);
  EXPECT_EQ(store.text("SELECT started_at FROM time_slots WHERE id = ?", {ahead}), stored_start);
  const auto entries = state()["entries"];
  ASSERT_EQ(entries.size(), 2u);
  std::int64_t seconds = 0;
  for (const auto& e : entries) seconds += e["durationSeconds"].get<std::int64_t>();
  EXPECT_EQ(seconds, 191) << "every tracked second, once";
}

TEST_F(CycleTest, A401RefreshesOnceAndRetriesOnce) {
  const auto id = slot();
  ASSERT_EQ(svc.control("account/expire-access").status, 200);
  EXPECT_FALSE(cycle());
  EXPECT_EQ(posts("/auth/refresh").size(), 1u);
  EXPECT_EQ(posts("/desktop/time-entries/sync-v2").size(), 2u);
  EXPECT_EQ(synced_state(id), 1);
  EXPECT_NE(db::models::load_current_user(store.pool(), store.auth()).value()->access_token, access);
}

TEST_F(CycleTest, RefusedRefreshSignsOutKeepingPendingSlots) {
  const auto id = slot();
  store.exec("DELETE FROM users");
  profile = store.sign_in({}, {access, "refresh-unknown-to-the-service", util::unix_seconds(*clock) + 100});
  store.exec("UPDATE time_slots SET profile_id = ?", {profile});
  ASSERT_EQ(svc.control("account/expire-access").status, 200);
  EXPECT_TRUE(cycle());
  EXPECT_TRUE(emitted("session-expired", "null"));
  EXPECT_FALSE(signed_in->get());
  EXPECT_FALSE(db::models::load_current_user(store.pool(), store.auth()).value());
  EXPECT_FALSE(std::filesystem::exists(*store.auth().profile_account_path("user-1")));
  EXPECT_EQ(posts("/auth/refresh").size(), 1u) << "one refused refresh; the throttle stops the second";
  EXPECT_EQ(synced_state(id), 0);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM time_slots WHERE profile_id = ?", {profile}), 1);
}

TEST_F(CycleTest, OfflineCycleIsNoFailureAndStillReleasesHeldSlotsOncePerDay) {
  const auto held = store.insert(mine().synced(SyncState::Held).closed_reason("SERVER_TRACKING_LIMIT_REACHED"));
  const std::string dead = "http://127.0.0.1:9/api/v1";
  EXPECT_FALSE(cycle(0, dead));
  EXPECT_EQ(synced_state(held), 0);
  EXPECT_EQ(reason(held), std::nullopt);
  EXPECT_TRUE(emitted("connectivity-changed", "false"));

  store.exec("UPDATE time_slots SET synced = 4 WHERE id = ?", {held});
  EXPECT_FALSE(cycle(0, dead));
  EXPECT_EQ(synced_state(held), 4) << "released once per day";
}

TEST_F(CycleTest, OfflineBacklogIsUploadedExactlyOnce) {
  testing::offline_backlog(store.pool(), profile, 600);
  EXPECT_FALSE(cycle(0, "http://127.0.0.1:9/api/v1"));
  int cycles = 0;
  while (store.count("SELECT COUNT(*) FROM time_slots WHERE synced = 0") > 0 && cycles < 40) {
    EXPECT_FALSE(cycle());
    ++cycles;
  }
  EXPECT_EQ(cycles, 20);
  const auto st = state();
  EXPECT_EQ(st["entries"].size(), 1000u);
  EXPECT_EQ(st["deduped"], 0);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM app_usage WHERE synced = 0"), 0);
}

// The process dies after its batch reached the service and before the answer was applied.
TEST_F(CycleTest, AKilledUploadIsNeitherLostNorUploadedTwice) {
  const auto id = slot();
  ASSERT_EQ(svc.control("sync", R"({"delayMs":30000})").status, 200);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A process of its own: its own runtime and store connections.
    rt::Runtime own;
    auto pool = db::open_database_in(store.dir().path(), util::system_clock());
    auto e = env();
    e.pool = e.tokens.pool = *pool;
    bool online = true;
    (void)rt::block_on(own, run_sync_cycle(e, online, 0));
    ::_exit(0);
  }
  tembrel::testing::wait_for([&] { return !state()["entries"].empty(); });
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(state()["entries"].size(), 1u) << "the batch reached the service";
  EXPECT_EQ(synced_state(id), 0) << "the answer was never applied";
  const auto first_id = store.text("SELECT client_id FROM time_slots WHERE id = ?", {id});
  ASSERT_TRUE(first_id);

  ASSERT_EQ(svc.control("sync", R"({"delayMs":0})").status, 200);
  EXPECT_FALSE(cycle());
  const auto st = state();
  ASSERT_EQ(st["entries"].size(), 1u);
  EXPECT_EQ(st["deduped"], 1);
  EXPECT_EQ(synced_state(id), 1);
  EXPECT_EQ(store.text("SELECT client_id FROM time_slots WHERE id = ?", {id}), first_id);
  EXPECT_EQ(store.text("SELECT remote_id FROM time_slots WHERE id = ?", {id}), st["entries"][0]["id"].get<std::string>());
}

}  // namespace
}  // namespace tembrel::sync
