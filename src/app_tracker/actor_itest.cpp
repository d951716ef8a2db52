#include "app_tracker/actor.hpp"

#include <future>
#include <stop_token>
#include <thread>

#include "app_tracker/testing/app_tracker_fixture.hpp"
#include "util/log.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::app_tracker {
namespace {

using testing::TrackerFixture;

constexpr std::string_view kActorTarget = "tembrel_lib::app_tracker::actor";

class AppTrackerTest : public TrackerFixture {};

TEST_F(AppTrackerTest, TwelveIdenticalSamplesGiveOneMinuteRow) {
  const auto slot = insert_slot();
  track(slot);
  const auto first = util::format_rfc3339_offset(clock_->now_utc() + std::chrono::seconds{5});
  for (int i = 0; i < 11; ++i) tick();
  EXPECT_TRUE(rows().empty());
  tick();
  auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].slot, slot);
  EXPECT_EQ(r[0].app, "Editor");
  EXPECT_EQ(r[0].title, "notes.txt");
  EXPECT_EQ(r[0].duration, 60);
  EXPECT_EQ(r[0].started_at, first);
  EXPECT_EQ(cells_.active_app->get(), "Editor");
  EXPECT_EQ(tracker().samples_since_flush(), 0u);
}

TEST_F(AppTrackerTest, SlotChangeWritesToTheOldSlotAndStartsAfresh) {
  const auto a = insert_slot();
  const auto b = insert_slot();
  track(a);
  tick();
  tick();
  cells_.open_slot_id->set(b);
  tick();
  auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].slot, a);
  EXPECT_EQ(r[0].duration, 10);
  ASSERT_EQ(tracker().pending().size(), 1u);
  EXPECT_EQ(tracker().pending().begin()->second.duration_secs, 5);  // counted for the new slot
  // The timer stops: the slot goes, the pending usage lands in b.
  cells_.open_slot_id->set(std::nullopt);
  cells_.handle.running->store(false);
  tick();
  r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].slot, b);
}

TEST_F(AppTrackerTest, FailedWriteAtSlotChangeIsDroppedNotLeaked) {
  const auto a = insert_slot();
  const auto b = insert_slot();
  track(a);
  refuse_app("Editor");
  tick();
  log::LogCapture logs;
  cells_.open_slot_id->set(b);
  answer(WindowSample{"Viewer", "pic", std::nullopt});
  tick();
  EXPECT_TRUE(logs.contains("[app_tracker] dropping 1 app_usage entr(y/ies) that failed to flush to slot " +
                            std::to_string(a) + " on slot change \u2014 not leaking to the next slot"));
  ASSERT_EQ(tracker().pending().size(), 1u);
  EXPECT_EQ(tracker().pending().begin()->first.app_name, "Viewer");
}

TEST_F(AppTrackerTest, FailedPeriodicWriteKeepsAccumulatingAndRetriesEverySample) {
  const auto slot = insert_slot();
  track(slot);
  refuse_app("Editor");
  for (int i = 0; i < 14; ++i) tick();
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(tracker().samples_since_flush(), 14u);
  allow_all();
  tick();
  auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].duration, 75);
  EXPECT_EQ(tracker().samples_since_flush(), 0u);
}

TEST_F(AppTrackerTest, OwnProgramAndStaleInputAreNotRecorded) {
  const auto slot = insert_slot();
  track(slot);
  tick();
  EXPECT_EQ(cells_.active_app->get(), "Editor");
  for (const char* own : {"Tembrel", "tembrel-helper", "TEMBREL-HELPER", "My Tembrel tool"}) {
    answer(WindowSample{own, "x", std::nullopt});
    tick();
    EXPECT_EQ(cells_.active_app->get(), std::nullopt) << own;
  }
  answer(WindowSample{"Editor", "notes.txt", std::nullopt});
  clock_->advance(std::chrono::seconds{5});
  touch_input(5);
  tracker().pass(false);
  EXPECT_EQ(cells_.active_app->get(), "Editor");
  clock_->advance(std::chrono::seconds{5});
  touch_input(6);
  tracker().pass(false);
  EXPECT_EQ(cells_.active_app->get(), std::nullopt);
  ASSERT_EQ(tracker().pending().size(), 1u);
  EXPECT_EQ(tracker().pending().begin()->second.duration_secs, 10);
}

TEST_F(AppTrackerTest, AddressesAreReducedToTheHostUnlessFullAddressesAreOn) {
  const auto slot = insert_slot();
  track(slot);
  answer(WindowSample{"Firefox", "Docs", "https://docs.example.com/a/b?q=1"});
  tick();
  answer(WindowSample{"Firefox", "Blank", "about:blank"});
  tick();
  answer(WindowSample{"Firefox", "Search", "cats and dogs"});
  tick();
  settings_->with([](auto& s) { s.full_url_tracking_enabled = true; });
  answer(WindowSample{"Firefox", "Docs", "https://docs.example.com/a/b?q=1"});
  tick();
  tick(true);  // the timer asks for the write
  std::map<std::string, std::optional<std::string>> by_title;
  std::vector<std::optional<std::string>> docs;
  for (const auto& r : rows()) {
    if (r.title == "Docs") docs.push_back(r.url);
    else by_title[r.title] = r.url;
  }
  EXPECT_EQ(by_title["Blank"], std::nullopt);
  EXPECT_EQ(by_title["Search"], std::nullopt);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_NE(std::find(docs.begin(), docs.end(), std::optional<std::string>("docs.example.com")), docs.end());
  EXPECT_NE(std::find(docs.begin(), docs.end(), std::optional<std::string>("https://docs.example.com/a/b?q=1")),
            docs.end());
}

TEST_F(AppTrackerTest, FlushRequestWakesTheWaiterEvenWithoutSlot) {
  tracker();
  std::promise<void> registered;
  auto waiter = std::async(std::launch::async, [&] {
    return cells_.app_usage_flushed->trigger_and_wait([&] { registered.set_value(); }, std::chrono::seconds{5});
  });
  registered.get_future().wait();
  tracker().pass(true);
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(rows().empty());
  // With a slot, the request writes what is pending at once.
  const auto slot = insert_slot();
  track(slot);
  tick();
  tick(true);
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(AppTrackerTest, SwitchingTrackingOffWritesOnceAndStopsSampling) {
  const auto slot = insert_slot();
  track(slot);
  tick();
  settings_->with([](auto& s) { s.app_tracking_enabled = false; });
  tick();
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(cells_.active_app->get(), std::nullopt);
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_TRUE(tracker().pending().empty());
  settings_->with([](auto& s) { s.app_tracking_enabled = true; });
  tick();
  EXPECT_EQ(tracker().pending().size(), 1u);
}

TEST_F(AppTrackerTest, NoSamplingWithoutRunningTimerOrSlot) {
  int asked = 0;
  answer_with([&] {
    ++asked;
    return std::optional<WindowSample>(WindowSample{"Editor", "x", std::nullopt});
  });
  cells_.handle.running->store(true);
  tick();
  cells_.handle.running->store(false);
  cells_.open_slot_id->set(insert_slot());
  tick();
  EXPECT_EQ(asked, 0);
}

TEST_F(AppTrackerTest, ConsecutiveFailuresAreLoggedSparingly) {
  const auto slot = insert_slot();
  track(slot);
  answer(std::nullopt);
  log::LogCapture logs;
  for (int i = 0; i < 18; ++i) tick();
  std::vector<std::string> failed;
  for (const auto& m : logs.messages(kActorTarget))
    if (m.starts_with("[app_tracker] sample failed")) failed.push_back(m);
  const std::vector<std::string> want = {
      "[app_tracker] sample failed (#1): Os",  "[app_tracker] sample failed (#2): Os",
      "[app_tracker] sample failed (#3): Os",  "[app_tracker] sample failed (#6): Os",
      "[app_tracker] sample failed (#12): Os", "[app_tracker] sample failed (#18): Os"};
  EXPECT_EQ(failed, want);
  answer(WindowSample{"Editor", "x", std::nullopt});
  tick();
  EXPECT_EQ(tracker().consecutive_failures(), 0u);
}

TEST_F(AppTrackerTest, SamplerFaultsTimeoutsAndMissingWorker) {
  const auto slot = insert_slot();
  track(slot);
  log::LogCapture logs;
  answer_with([]() -> std::optional<WindowSample> { throw std::runtime_error("boom"); });
  tick();
  EXPECT_TRUE(logs.contains("[app_tracker] OS sample panicked; worker stays alive"));
  EXPECT_TRUE(logs.contains("[app_tracker] sample failed (#1): Os"));
  answer(WindowSample{"Editor", "x", std::nullopt});
  tick();
  EXPECT_EQ(tracker().consecutive_failures(), 0u);
  stop();

  // A worker that never takes requests: the first waits out its time, the next finds the queue full.
  auto in = inputs();
  auto q = std::make_shared<SampleQueue>();
  in.start_sampler = [q] { return std::optional<SampleSender>(SampleSender(q)); };
  in.answer_wait = std::chrono::milliseconds{50};
  AppTracker stuck(in);
  logs.clear();
  stuck.pass(false);
  stuck.pass(false);
  EXPECT_TRUE(logs.contains("[app_tracker] sample failed (#1): Timeout"));
  EXPECT_TRUE(logs.contains("[app_tracker] sample failed (#2): Busy"));

  in.start_sampler = [] { return std::optional<SampleSender>{}; };
  AppTracker none(in);
  none.pass(false);
  EXPECT_TRUE(logs.contains("[app_tracker] sample failed (#1): WorkerGone"));
}

TEST_F(AppTrackerTest, LivenessLineOnChangeAndEverySixTicksWhileRunning) {
  log::LogCapture logs;
  const auto slot = insert_slot();
  tick();  // stopped: logged once
  track(slot);
  for (int i = 0; i < 11; ++i) tick();
  std::vector<std::string> alive;
  for (const auto& m : logs.messages(kActorTarget))
    if (m.starts_with("[app_tracker] alive")) alive.push_back(m);
  ASSERT_EQ(alive.size(), 4u);  // pass 1, pass 2 (changed), passes 6 and 12
  EXPECT_EQ(alive[0], "[app_tracker] alive \u2014 is_running=false slot_id=None");
  EXPECT_EQ(alive[1], "[app_tracker] alive \u2014 is_running=true slot_id=Some(" + std::to_string(slot) + ")");
  EXPECT_TRUE(logs.contains("[app_tracker] slot changed: None \u2192 Some(" + std::to_string(slot) + ")"));
}

// The loop waits up to a whole tick for the next pass: a stop must not wait for it.
TEST_F(AppTrackerTest, TheLoopReturnsOnceAskedToStop) {
  std::stop_source stop;
  std::thread loop([&, in = inputs()] { run_app_tracker_actor(in, stop.get_token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds{50});  // into its wait for the next tick
  stop.request_stop();
  const auto asked = std::chrono::steady_clock::now();
  loop.join();
  // Waiting for that tick would take most of a period.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, APP_TRACKER_PERIOD / 2);
}

}  // namespace
}  // namespace tembrel::app_tracker
