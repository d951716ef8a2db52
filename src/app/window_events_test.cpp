#include "app/window_events.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "app/settings_manifest/settings_manifest.hpp"
#include "app/state/managed_state.hpp"
#include "app/testing/app_fixture.hpp"
#include "app/tray.hpp"
#include "app/windows.hpp"
#include "platform/testing/fixed_folders.hpp"
#include "util/log.hpp"

namespace tembrel::app {
namespace {

using testing::AppFixture;
using tembrel::testing::IdlePeriodRow;
using tembrel::testing::NoteRow;
using tembrel::testing::ScreenshotRow;
using tembrel::testing::SlotRow;
using tembrel::testing::StoreRow;
using tembrel::testing::SyncState;

std::string tray_show_text(AppFixture& f) {
  const auto record = f.backend().tray("main");  // the loop must not outlive this copy
  for (const auto& item : record->items)
    if (item.entry.id == "show") return item.entry.text;
  return "<none>";
}

void store_prefs(AppFixture& f, bool consent, bool compact) {
  auto r = settings_manifest::update_settings_manifest(
      *f.process().settings_writes, platform::FixedFolders(f.dir().path()), [&](settings_manifest::SettingsManifest& m) {
        if (consent) m.client.privacy_accepted_version = 1;
        m.client.compact_mode = compact;
      }, *util::system_clock());
  ASSERT_TRUE(r.has_value()) << r.error();
}

TEST(WindowEvents, MainCloseIsPreventedAndHandedToATaskEachTime) {
  AppFixture f;
  f.window("main");
  EXPECT_TRUE(f.backend().request_close("main"));
  EXPECT_TRUE(f.backend().request_close("main"));
  EXPECT_TRUE(f.backend().window("main")->visible);
  EXPECT_EQ(f.pending_tasks(), (std::vector<std::string>{"handle_main_close_request", "handle_main_close_request"}));
}

TEST(WindowEvents, MainFocusGainedStartsTheUpdateCheckEveryTime) {
  AppFixture f;
  f.window("main");
  int checks = 0;
  f.process().focus_update_check->set([&](const shell::AppHandle&) { ++checks; });
  f.backend().focus_changed("main", false);
  EXPECT_TRUE(f.pending_tasks().empty());
  f.backend().focus_changed("main", true);
  f.backend().focus_changed("main", true);
  f.run_tasks();
  EXPECT_EQ(checks, 2);
}

TEST(WindowEvents, WelcomeCloseHidesAndRelabels) {
  AppFixture f;
  f.signed_in(true);
  f.window("main", true);
  f.window("welcome", true);
  ASSERT_TRUE(build_tray(f.app()).has_value());
  EXPECT_TRUE(f.backend().request_close("welcome"));
  EXPECT_FALSE(f.backend().window("welcome")->visible);
  EXPECT_EQ(tray_show_text(f), "Hide Timer");  // signed in: the start window is main, on screen

  AppFixture g;
  g.window("welcome", true);
  ASSERT_TRUE(build_tray(g.app()).has_value());
  EXPECT_TRUE(g.backend().request_close("welcome"));
  EXPECT_EQ(tray_show_text(g), "Show Tembrel");

  AppFixture h;  // no tray: nothing to relabel, still hidden
  h.window("welcome", true);
  h.backend().fail("hide welcome");
  EXPECT_TRUE(h.backend().request_close("welcome"));
}

// Whatever shows, hides, minimises or restores the start window, the show item says what it
// will do next: a sign-in putting main in welcome's place, the desktop's minimise button.
TEST(WindowEvents, TheShowItemFollowsTheStartWindowHoweverItChanges) {
  AppFixture f;
  f.signed_in(false);
  f.window("main", false);
  ASSERT_TRUE(build_tray(f.app()).has_value());
  ASSERT_EQ(tray_show_text(f), "Show Tembrel");  // labelled before the first window shows
  auto main = *f.app().get_window("main");
  const auto signed_in = f.app().try_state<state::SignedIn>();
  const auto welcome = [&] { return *f.app().get_window("welcome"); };

  struct Step {
    const char* what;
    std::function<void()> act;
    const char* label;
  };
  const std::vector<Step> steps = {
      {"signed out: the welcome window opens", [&] { show_start_window(f.app()); }, "Hide Timer"},
      {"welcome minimised", [&] { (void)welcome().minimize(); }, "Show Tembrel"},
      {"welcome restored", [&] { (void)welcome().unminimize(); }, "Hide Timer"},
      {"welcome hidden", [&] { (void)welcome().hide(); }, "Show Tembrel"},
      {"signed in: main takes welcome's place", [&] { signed_in->set(true); show_start_window(f.app()); }, "Hide Timer"},
      {"main minimised", [&] { (void)main.minimize(); }, "Show Tembrel"},
      {"main restored", [&] { (void)main.unminimize(); }, "Hide Timer"},
      {"main hidden", [&] { (void)main.hide(); }, "Show Tembrel"},
      {"main shown", [&] { (void)main.show(); }, "Hide Timer"},
  };
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(tray_show_text(f), s.label) << s.what;
  }

  // Another window coming and going leaves the item alone, even when it is stale.
  ASSERT_TRUE(f.app().try_state<state::TrayState>()->show->set_text("stale").has_value());
  f.window("notes", true);
  (void)f.app().get_window("notes")->hide();
  EXPECT_EQ(tray_show_text(f), "stale");
}

TEST(WindowEvents, PrivacyCloseExitsWithoutConsent) {
  struct Case {
    const char* what;
    int settings;  // 0 none, 1 consent, 2 no consent, 3 unreadable
    bool exits;
  };
  for (const auto& c : std::vector<Case>{{"no file", 0, true},
                                         {"consent stored", 1, false},
                                         {"stored without consent", 2, true},
                                         {"unreadable", 3, true}}) {
    AppFixture f;
    if (c.settings == 1 || c.settings == 2) store_prefs(f, c.settings == 1, false);
    if (c.settings == 3) tembrel::testing::write_file(f.dir() / "settings.json", "\xff\xfe not utf-8");
    f.window("privacy");
    log::LogCapture logs;
    EXPECT_FALSE(f.backend().request_close("privacy")) << c.what;  // never prevented
    EXPECT_EQ(f.backend().exit_code().has_value(), c.exits) << c.what;
    if (c.exits) {
      EXPECT_EQ(f.backend().exit_code(), 0);
      EXPECT_EQ(logs.messages("tembrel_lib"),
                std::vector<std::string>{"[privacy] consent window closed without acceptance \u2014 exiting"})
          << c.what;
    }
  }
}

TEST(WindowEvents, IdleDestroyedSendsStopOnlyForAnUnansweredPromptWhileStopped) {
  struct Case {
    const char* what;
    bool managed;
    std::uint64_t opened, resolved;
    bool running;
    bool stop;
  };
  const std::vector<Case> cases = {
      {"never shown", true, 0, 0, false, false},
      {"answered", true, 3, 3, false, false},
      {"unanswered, stopped", true, 2, 1, false, true},
      {"unanswered, running", true, 2, 1, true, false},
      {"no timer handle", false, 1, 0, false, false},
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.window("main");
    f.window("idle");
    if (c.managed) {
      f.timer().handle.idle_window_state->generation = c.opened;
      f.timer().handle.idle_window_state->dismissed_generation = c.resolved;
      f.timer().handle.running->store(c.running);
    }
    ASSERT_TRUE(f.app().get_window("main")->set_enabled(false).has_value());
    log::LogCapture logs;
    f.backend().destroyed("idle");
    f.run_tasks();

    // main is restored every time.
    EXPECT_TRUE(f.backend().window("main")->enabled) << c.what;
    bool told = false;
    for (const auto& e : f.backend().emitted())
      if (e.event == "idle-active" && e.target == "main" && e.payload == false) told = true;
    EXPECT_TRUE(told) << c.what;

    const std::size_t queued = c.managed ? f.timer().inbox->size() : 0;
    EXPECT_EQ(queued, c.stop ? 1u : 0u) << c.what;
    if (c.stop) {
      EXPECT_EQ(f.timer().inbox->try_recv()->tag, timer::TimerCommandTag::Stop);
      EXPECT_EQ(logs.messages("tembrel_lib"),
                std::vector<std::string>{"[timer] idle window destroyed without a decision (user/OS close) \u2014 "
                                         "sending Stop fallback"});
    } else {
      EXPECT_TRUE(logs.messages("tembrel_lib").empty()) << c.what;
    }
  }
}

TEST(WindowEvents, StopFallbackIgnoresAClosedInbox) {
  auto cells = timer::make_timer_cells();
  cells.inbox->close();
  send_idle_stop_fallback(cells.handle.tx);  // must neither throw nor hang
  SUCCEED();
}

TEST(WindowEvents, AWindowKeptReadyIsParkedInsteadOfClosed) {
  for (const char* label : {"notes", "report"}) {
    AppFixture f;
    f.window(label);
    EXPECT_TRUE(f.backend().request_close(label)) << label;
    ASSERT_TRUE(f.backend().window(label)) << label;
    EXPECT_FALSE(f.backend().window(label)->visible) << label;
    ASSERT_FALSE(f.backend().window(label)->scripts.empty()) << label;
    EXPECT_TRUE(f.backend().window(label)->scripts.back().find("?standby=1") != std::string::npos) << label;
    EXPECT_FALSE(f.backend().exit_code().has_value()) << label;
  }
}

TEST(WindowEvents, OtherWindowsAndEventsKeepTheShellDefaults) {
  for (const char* label : {"preferences", "about", "updates"}) {
    AppFixture f;
    f.window(label);
    f.backend().focus_changed(label, true);
    EXPECT_FALSE(f.backend().request_close(label)) << label;
    EXPECT_TRUE(f.pending_tasks().empty()) << label;
    EXPECT_FALSE(f.backend().exit_code().has_value()) << label;
  }
}

// ---- close request ------------------------------------------------------------------------

TEST(CloseRequest, NothingUnsentAndStoppedHidesToTray) {
  AppFixture f;
  f.pool();
  f.signed_in(true);
  f.window("main", true);
  ASSERT_TRUE(build_tray(f.app()).has_value());
  EXPECT_EQ(tray_show_text(f), "Hide Timer");
  f.backend().clear_emitted();

  f.backend().request_close("main");
  f.run_tasks();
  const auto events = f.backend().emitted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "close-requested-with-unsynced");
  EXPECT_FALSE(events[0].target.has_value());
  EXPECT_EQ(events[0].payload.dump(), R"({"unsynced_count":0,"timer_running":false})");
  EXPECT_EQ(events[1].event, "hid-to-tray");
  EXPECT_TRUE(events[1].payload.is_null());
  EXPECT_FALSE(f.backend().window("main")->visible);
  EXPECT_EQ(tray_show_text(f), "Show Tembrel");
}

TEST(CloseRequest, RunningTimerKeepsMainAndExpandsCompactMode) {
  AppFixture f;
  f.pool();
  store_prefs(f, true, true);
  f.window("main", true);
  f.timer().handle.running->store(true);
  f.backend().request_close("main");
  f.run_tasks();
  EXPECT_EQ(f.emitted_names(), (std::vector<std::string>{"compact-mode-changed", "close-requested-with-unsynced"}));
  EXPECT_EQ(f.backend().emitted()[1].payload.dump(), R"({"unsynced_count":0,"timer_running":true})");
  EXPECT_TRUE(f.backend().window("main")->visible);
  EXPECT_EQ(f.backend().window("main")->min_size, (shell::LogicalSize{300, 300}));
}

TEST(CloseRequest, CompactExpansionFailureIsLoggedAndTheRequestGoesOn) {
  AppFixture f;
  f.pool();
  store_prefs(f, true, true);
  f.window("main", true);
  f.timer().handle.running->store(true);
  f.backend().fail("set_min_size main", "no size");
  log::LogCapture logs;
  f.backend().request_close("main");
  f.run_tasks();
  EXPECT_EQ(logs.messages("tembrel_lib"), std::vector<std::string>{"[compact] expand-on-close failed: no size"});
  EXPECT_EQ(f.emitted_names(), std::vector<std::string>{"close-requested-with-unsynced"});
}

TEST(CloseRequest, CompactWithNothingUnsentHidesWithoutExpanding) {
  AppFixture f;
  f.pool();
  store_prefs(f, true, true);
  f.window("main", true);
  f.backend().request_close("main");
  f.run_tasks();
  EXPECT_EQ(f.emitted_names(), (std::vector<std::string>{"close-requested-with-unsynced", "hid-to-tray"}));
  EXPECT_FALSE(f.backend().window("main")->min_size.has_value());
}

TEST(CloseRequest, WithoutAPoolTheProgramExits) {
  AppFixture f;
  f.window("main", true);
  f.backend().request_close("main");
  f.run_tasks();
  EXPECT_EQ(f.backend().exit_code(), 0);
  EXPECT_TRUE(f.backend().emitted().empty());
}

TEST(CloseRequest, UnsentWorkCount) {
  struct Case {
    const char* what;
    std::vector<StoreRow> rows;
    std::int64_t count;
  };
  using enum SyncState;
  // Slot 1 (or `id`) of profile 0 from "a" to "b", with its children.
  const auto slot = [](std::int64_t duration, SyncState synced, std::int64_t id = 1) {
    return SlotRow{}.id(id).project_id("p").started_at("a").ended_at("b").duration_secs(duration).synced(synced);
  };
  const auto shot = [](std::int64_t attempts) {
    return ScreenshotRow{}.time_slot_id(1).file_path("f").taken_at("t").sync_attempts(attempts);
  };
  const auto note = [](const char* id, SyncState synced, std::int64_t attempts) {
    return NoteRow{}
        .client_note_id(id)
        .profile_id(0)
        .project_id("p")
        .content("x")
        .created_at("c")
        .synced(synced)
        .sync_attempts(attempts);
  };
  const std::vector<Case> cases = {
      {"closed slot of zero seconds", {slot(0, Pending)}, 0},
      {"closed slot of one second", {slot(1, Pending)}, 1},
      {"open row of the running timer", {slot(60, Stub)}, 0},
      {"held, discarded and uploaded slots", {slot(60, Held), slot(60, Discarded, 2), slot(60, Synced, 3)}, 0},
      {"slot without an end", {slot(60, Pending).ended_at(std::nullopt)}, 0},
      {"another profile's slot", {slot(60, Pending).profile_id(9)}, 0},
      {"screenshot of an uploaded slot, 19 attempts", {slot(60, Synced), shot(19)}, 1},
      {"screenshot of an uploaded slot, 20 attempts", {slot(60, Synced), shot(20)}, 0},
      {"screenshot of a slot not uploaded yet", {slot(60, Stub), shot(0)}, 0},
      {"idle period of an uploaded slot",
       {slot(60, Synced), IdlePeriodRow{}.time_slot_id(1).started_at("a").ended_at("b").duration_secs(5).sync_attempts(3)},
       1},
      {"unsent notes whatever their attempts", {note("n1", Pending, 0), note("n2", Pending, 99), note("n3", Synced, 0)}, 2},
  };
  for (const auto& c : cases) {
    AppFixture f;
    for (const auto& row : c.rows) f.store().insert(row);
    f.window("main", true);
    f.backend().request_close("main");
    f.run_tasks();
    ASSERT_FALSE(f.backend().emitted().empty()) << c.what;
    EXPECT_EQ(f.backend().emitted()[0].payload["unsynced_count"], c.count) << c.what;
    EXPECT_EQ(f.backend().window("main")->visible, c.count > 0) << c.what;
  }
}

TEST(CloseRequest, FailingCountIsZero) {
  AppFixture f;
  auto pool = f.pool();
  ASSERT_TRUE(pool->execute("DROP TABLE notes").has_value());
  f.window("main", true);
  f.backend().request_close("main");
  f.run_tasks();
  EXPECT_EQ(f.backend().emitted()[0].payload["unsynced_count"], 0);
  EXPECT_FALSE(f.backend().window("main")->visible);
}

TEST(StartWindowVisible, Table) {
  struct Case {
    const char* what;
    std::optional<bool> signed_in;  // none: not managed
    const char* label;
    bool visible, minimized;
    const char* fail;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"signed in, main shown", true, "main", true, false, nullptr, true},
      {"signed in, main minimized", true, "main", true, true, nullptr, false},
      {"signed in, minimized unknown", true, "main", true, true, "query_window main Minimized", true},
      {"signed in, visible unknown", true, "main", true, false, "query_window main Visible", false},
      {"signed in, only welcome shown", true, "welcome", true, false, nullptr, false},
      {"not managed: about welcome", std::nullopt, "welcome", true, false, nullptr, true},
      {"signed out: main does not count", false, "main", true, false, nullptr, false},
      {"no window at all", false, nullptr, false, false, nullptr, false},
  };
  for (const auto& c : cases) {
    AppFixture f;
    if (c.signed_in) f.signed_in(*c.signed_in);
    if (c.label) f.window(c.label, c.visible, c.minimized);
    if (c.fail) f.backend().fail(c.fail);
    EXPECT_EQ(is_start_window_visible(f.app()), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tembrel::app
