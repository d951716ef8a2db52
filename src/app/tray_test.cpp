#include "app/tray.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "app/testing/app_fixture.hpp"
#include "util/log.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::app {
namespace {

using shell::MenuEntry;
using testing::AppFixture;

std::string show_text(AppFixture& f) {
  const auto tray = f.backend().tray("main");
  if (!tray) return "<no tray>";
  for (const auto& item : tray->items)
    if (item.entry.id == "show") return item.entry.text;
  return "<no show item>";
}

TEST(Tray, BuiltWithItsMenuTooltipAndState) {
  shell::headless::HeadlessOptions o;
  o.context.default_window_icon = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
  AppFixture f(std::move(o));
  log::LogCapture logs;
  ASSERT_TRUE(build_tray(f.app()).has_value());

  auto tray = f.backend().tray("main");
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->tooltip, "Tembrel");
  EXPECT_TRUE(tray->options.icon_png.has_value());
  struct Expected {
    MenuEntry::Kind kind;
    const char* id;
    const char* text;
    bool enabled;
    std::optional<std::string> accel;
    std::optional<std::string> image;
  };
  using K = MenuEntry::Kind;
  const std::vector<Expected> expected = {
      {K::Item, "timer_toggle", "Start Timer", true, {}, {}},
      {K::Item, "add_note", "Add a note", false, {}, {}},
      {K::Item, "show", "Show Tembrel", true, {}, {}},
      {K::Separator, "", "", true, {}, {}},
      {K::IconItem, "report_error", "Report an Error", true, {}, "Caution"},
      {K::Separator, "", "", true, {}, {}},
      {K::IconItem, "about", "About Tembrel", true, {}, "Info"},
      {K::Separator, "", "", true, {}, {}},
      {K::IconItem, "preferences", "Preferences\u2026", true, "CmdOrCtrl+,", "PreferencesGeneral"},
      {K::IconItem, "check_updates", "Check for Updates\u2026", true, {}, "RefreshFreestanding"},
      {K::Separator, "", "", true, {}, {}},
      {K::IconItem, "quit", "Quit Tembrel", true, "CmdOrCtrl+Q", "Remove"},
  };
  ASSERT_EQ(tray->items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& got = tray->items[i].entry;
    const auto& want = expected[i];
    EXPECT_EQ(got.kind, want.kind) << i;
    if (want.kind == K::Separator) continue;
    EXPECT_EQ(got.id, want.id) << i;
    EXPECT_EQ(got.text, want.text) << i;
    EXPECT_EQ(got.enabled, want.enabled) << i;
    EXPECT_EQ(got.accelerator, want.accel) << i;
    EXPECT_EQ(got.system_image, want.image) << i;
  }
  auto state = f.app().try_state<state::TrayState>();
  ASSERT_TRUE(state && state->timer_toggle && state->add_note && state->show);
  EXPECT_FALSE(state->last_status.get().has_value());
  EXPECT_TRUE(logs.messages("tembrel_lib").empty());

  // The registered items drive the real menu.
  EXPECT_TRUE(state->add_note->set_enabled(true));
  EXPECT_TRUE(f.backend().tray("main")->items[1].entry.enabled);
}

TEST(Tray, WithoutAnIconTheTrayIsStillBuiltAndTheErrorLoggedOnce) {
  AppFixture f;
  log::LogCapture logs;
  ASSERT_TRUE(build_tray(f.app()).has_value());
  EXPECT_FALSE(f.backend().tray("main")->options.icon_png.has_value());
  EXPECT_EQ(logs.messages("tembrel_lib"),
            std::vector<std::string>{"[tray] no default window icon \u2014 building tray without icon"});
  EXPECT_EQ(logs.records()[0].level, log::Level::Error);
}

TEST(Tray, ShowLabelFollowsTheStartWindowWhenBuilt) {
  AppFixture f;
  f.signed_in(true);
  f.window("main", true, false, true);
  ASSERT_TRUE(build_tray(f.app()).has_value());
  EXPECT_EQ(show_text(f), "Hide Timer");
}

TEST(Tray, BuildFailureIsReturned) {
  AppFixture f;
  f.backend().fail("create_tray", "no notification area");
  auto r = build_tray(f.app());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no notification area");
  EXPECT_FALSE(f.app().try_state<state::TrayState>());
}

TEST(Tray, ShowItemTogglesTheStartWindow) {
  AppFixture f;
  f.signed_in(true);
  f.window("main", true, false, true);
  ASSERT_TRUE(build_tray(f.app()).has_value());

  f.backend().click_tray_item("main", "show");
  EXPECT_FALSE(f.backend().window("main")->visible);
  EXPECT_EQ(show_text(f), "Show Tembrel");

  f.backend().click_tray_item("main", "show");
  EXPECT_TRUE(f.backend().window("main")->visible);
  EXPECT_EQ(show_text(f), "Hide Timer");
}

TEST(Tray, SignedOutTheStartWindowIsWelcome) {
  AppFixture f;
  f.window("main", true);
  ASSERT_TRUE(build_tray(f.app()).has_value());
  f.backend().click_tray_item("main", "show");
  ASSERT_TRUE(f.backend().window("welcome").has_value());
  EXPECT_TRUE(f.backend().window("welcome")->visible);
  EXPECT_FALSE(f.backend().window("main")->visible);
  EXPECT_EQ(show_text(f), "Hide Timer");
}

TEST(Tray, IconClickBringsForwardUnlessMainIsInFront) {
  struct Case {
    const char* what;
    bool visible, minimized, focused;
    const char* fail;  // injected failure of one query
    bool hides;
  };
  const std::vector<Case> cases = {
      {"in front", true, false, true, nullptr, true},
      {"behind another window", true, false, false, nullptr, false},
      {"minimized", true, true, true, nullptr, false},
      {"hidden", false, false, false, nullptr, false},
      {"focus query fails", true, false, true, "query_window main Focused", false},
      {"minimized query fails counts as not minimized", true, false, true, "query_window main Minimized", true},
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.signed_in(true);
    f.window("main", c.visible, c.minimized, c.focused);
    ASSERT_TRUE(build_tray(f.app()).has_value());
    if (c.fail) f.backend().fail(c.fail);
    f.backend().tray_icon_event("main", {});
    EXPECT_EQ(!f.backend().window("main")->visible, c.hides) << c.what;
    EXPECT_EQ(show_text(f), c.hides ? "Show Tembrel" : "Hide Timer") << c.what;
  }
}

TEST(Tray, OtherIconEventsAreIgnored) {
  using E = shell::TrayIconEvent;
  for (E ev : {E{E::Kind::Click, E::Button::Right, E::ButtonState::Up},
               E{E::Kind::Click, E::Button::Left, E::ButtonState::Down},
               E{E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up},
               E{E::Kind::Enter, E::Button::Left, E::ButtonState::Up}}) {
    AppFixture f;
    f.signed_in(true);
    f.window("main", false);
    ASSERT_TRUE(build_tray(f.app()).has_value());
    f.backend().clear_calls();
    f.backend().tray_icon_event("main", ev);
    EXPECT_FALSE(f.backend().window("main")->visible);
  }
}

TEST(Tray, TimerToggle) {
  // Idle with a current project: Start with it.
  {
    AppFixture f;
    f.pool();
    f.timer().handle.project_id->set("p-7");
    ASSERT_TRUE(build_tray(f.app()).has_value());
    f.backend().click_tray_item("main", "timer_toggle");
    EXPECT_EQ(f.pending_tasks(), std::vector<std::string>{"start_timer_from_tray"});
    f.run_tasks();
    auto got = f.timer().inbox->try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, timer::TimerCommand::start("p-7"));
  }
  // Running: Stop.
  {
    AppFixture f;
    f.timer().handle.running->store(true);
    ASSERT_TRUE(build_tray(f.app()).has_value());
    f.backend().click_tray_item("main", "timer_toggle");
    f.run_tasks();
    auto got = f.timer().inbox->try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->tag, timer::TimerCommandTag::Stop);
  }
  // Idle without a pool, or without a timer: nothing.
  {
    AppFixture f;
    f.timer();
    ASSERT_TRUE(build_tray(f.app()).has_value());
    f.backend().click_tray_item("main", "timer_toggle");
    EXPECT_TRUE(f.pending_tasks().empty());
  }
  {
    AppFixture f;
    ASSERT_TRUE(build_tray(f.app()).has_value());
    f.backend().click_tray_item("main", "timer_toggle");
    EXPECT_TRUE(f.pending_tasks().empty());
  }
}

TEST(Tray, StartWithoutCurrentProjectTakesTheNewestClosedSlot) {
  AppFixture f;
  f.pool();
  f.timer();
  ASSERT_TRUE(build_tray(f.app()).has_value());

  f.backend().click_tray_item("main", "timer_toggle");
  f.run_tasks();
  EXPECT_FALSE(f.timer().inbox->try_recv().has_value()) << "no earlier slot: nothing";

  using tembrel::testing::SlotRow;
  using tembrel::testing::SyncState;
  using enum SyncState;
  f.store().insert(SlotRow{}.project_id("old-day").started_at("2020-01-01T09:00:00Z").synced(Synced));
  f.store().insert(SlotRow{}.project_id("open").started_at("2020-01-02T09:00:00Z").synced(Stub));
  f.store().insert(SlotRow{}.project_id("other-profile").started_at("2020-01-02T09:00:00Z").synced(Synced).profile_id(5));
  f.backend().click_tray_item("main", "timer_toggle");
  f.run_tasks();
  auto got = f.timer().inbox->try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, timer::TimerCommand::start("old-day"));
}

TEST(Tray, AddNoteOpensNotesOnlyWhileRunningWithAProject) {
  struct Case {
    bool running;
    std::optional<std::string> project;
    bool opens;
  };
  for (const auto& c : std::vector<Case>{{false, "p1", false}, {true, std::nullopt, false}, {true, "p 1", true}}) {
    AppFixture f;
    f.timer().handle.running->store(c.running);
    f.timer().handle.project_id->set(c.project);
    ASSERT_TRUE(build_tray(f.app()).has_value());
    f.backend().click_tray_item("main", "add_note");
    f.run_tasks();
    auto notes = f.backend().window("notes");
    EXPECT_EQ(notes.has_value(), c.opens);
    if (notes) {
      EXPECT_EQ(notes->options.url, "/notes?project_id=p%201");  // the id percent-encoded
    }
  }
}

TEST(Tray, WindowItemsOpenTheirWindowOrLogTheFailure) {
  struct Case {
    const char* item;
    const char* label;
    const char* failure_line;
  };
  const std::vector<Case> cases = {
      {"about", "about", "[about] failed to open about window: boom"},
      {"preferences", "preferences", "[prefs] failed to open preferences window: boom"},
      {"report_error", "report", "[report] failed to open report window: boom"},
      {"check_updates", "updates", "[updater] failed to open updates window: boom"},
  };
  for (const auto& c : cases) {
    AppFixture f;
    ASSERT_TRUE(build_tray(f.app()).has_value());
    f.backend().click_tray_item("main", c.item);
    f.run_tasks();
    ASSERT_TRUE(f.backend().window(c.label).has_value()) << c.item;
    EXPECT_TRUE(f.backend().window(c.label)->visible) << c.item;

    AppFixture g;
    ASSERT_TRUE(build_tray(g.app()).has_value());
    g.backend().fail(std::string("create_window ") + c.label, "boom");
    log::LogCapture logs;
    g.backend().click_tray_item("main", c.item);
    g.run_tasks();
    EXPECT_EQ(logs.messages("tembrel_lib"), std::vector<std::string>{c.failure_line}) << c.item;
  }
}

TEST(Tray, UnknownItemDoesNothing) {
  AppFixture f;
  f.timer();
  ASSERT_TRUE(build_tray(f.app()).has_value());
  f.backend().clear_calls();
  f.backend().click_tray_item("main", "Quit");
  f.backend().click_tray_item("main", "");
  EXPECT_TRUE(f.pending_tasks().empty());
  EXPECT_FALSE(f.backend().exit_code().has_value());
}

shell::JsonValue tray_tick(bool running, bool on_break, const char* project, int total) {
  return {{"total_secs", total},
          {"is_running", running},
          {"project_id", project ? shell::JsonValue(project) : shell::JsonValue(nullptr)},
          {"on_break", on_break},
          {"break_secs", 0}};
}

// The tray's status is drawn from main's ticks: a hidden main is given those that change what the
// tray shows and one each tenth-and-a-half second, and the newest of the others once it is shown.
TEST(TrayTicks, AHiddenMainIsGivenTheTicksTheTrayNeedsAndTheNewestWhenShown) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool shown;
    shell::JsonValue next;
    shell::DeliveryClock::duration after;
    bool given;
  };
  const Case cases[] = {
      {"shown, a second on", true, tray_tick(true, false, "p1", 101), 1s, true},
      {"hidden, a second on", false, tray_tick(true, false, "p1", 101), 1s, false},
      {"hidden, ten seconds on", false, tray_tick(true, false, "p1", 110), 10s, false},
      {"hidden, eleven seconds on", false, tray_tick(true, false, "p1", 111), 11s, true},
      {"hidden, stopped", false, tray_tick(false, false, nullptr, 101), 1s, true},
      {"hidden, on a break", false, tray_tick(false, true, "p1", 101), 1s, true},
      {"hidden, another project", false, tray_tick(true, false, "p2", 101), 1s, true},
  };
  const auto t0 = shell::DeliveryClock::time_point{} + 1h;
  for (const auto& c : cases) {
    shell::HiddenDeliveries d;
    d.set_rule("timer-tick", &tray_needs_tick);
    ASSERT_TRUE(d.admit("main", "timer-tick", tray_tick(true, false, "p1", 100), true, t0)) << c.name;
    EXPECT_EQ(d.admit("main", "timer-tick", c.next, c.shown, t0 + c.after), c.given) << c.name;
    // Shown again: what was held comes first, at once.
    const auto released = d.release("main", t0 + c.after + 1ms);
    ASSERT_EQ(released.size(), c.given ? 0u : 1u) << c.name;
    if (!c.given) {
      EXPECT_EQ(released[0].second, c.next) << c.name;
    }
  }
  // Nothing given yet: the first goes.
  shell::HiddenDeliveries d;
  d.set_rule("timer-tick", &tray_needs_tick);
  EXPECT_TRUE(d.admit("main", "timer-tick", tray_tick(true, false, "p1", 100), false, t0));
}

TEST(TrayTicks, BuildingTheTrayHoldsBackAHiddenMainsTicksUntilTheTrayShowsIt) {
  AppFixture f;
  f.signed_in(true);
  f.window("main", false);
  ASSERT_TRUE(build_tray(f.app()).has_value());
  for (int total = 100; total < 105; ++total) ASSERT_TRUE(f.app().emit_to("main", "timer-tick", tray_tick(true, false, "p1", total)));
  std::vector<int> given;
  for (const auto& e : f.backend().emitted()) given.push_back(e.payload["total_secs"].get<int>());
  EXPECT_EQ(given, std::vector<int>{100});

  f.backend().clear_emitted();
  f.backend().clear_calls();
  f.backend().click_tray_item("main", "show");
  ASSERT_EQ(f.backend().emitted().size(), 1u);
  EXPECT_EQ(f.backend().emitted()[0].payload["total_secs"], 104);
  const auto calls = f.backend().calls();
  const auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
  EXPECT_LT(at("emit main timer-tick"), at("show main"));
  EXPECT_LT(at("show main"), static_cast<long>(calls.size()));
}

TEST(TrayQuit, WithoutTimerExitsAtOnce) {
  AppFixture f;
  ASSERT_TRUE(build_tray(f.app()).has_value());
  f.backend().click_tray_item("main", "quit");
  EXPECT_EQ(f.backend().exit_code(), 0);
}

TEST(TrayQuit, IdleTimerExitsWithoutStop) {
  AppFixture f;
  f.timer();
  ASSERT_TRUE(build_tray(f.app()).has_value());
  f.backend().click_tray_item("main", "quit");
  EXPECT_FALSE(f.backend().exit_code().has_value()) << "the handler only starts the task";
  f.run_tasks();
  EXPECT_EQ(f.backend().exit_code(), 0);
  EXPECT_EQ(f.timer().inbox->size(), 0u);
}

// An earlier Stop already confirmed (its signal still kept) must not let the quit go before the
// actor has carried out the quit's own Stop.
TEST(TrayQuit, WaitsForItsOwnStopNotAnEarlierOne) {
  for (bool on_break : {false, true}) {
    AppFixture f;
    auto& cells = f.timer();
    (on_break ? cells.handle.on_break : cells.handle.running)->store(true);
    std::uint64_t earlier = 0;
    ASSERT_EQ(cells.inbox->send_stop(std::nullopt, earlier), timer::SendStatus::Sent);
    ASSERT_TRUE(cells.inbox->try_recv().has_value());
    cells.handle.stopped->notify_one(earlier);  // the earlier Stop's confirmation, nobody waiting

    ASSERT_TRUE(build_tray(f.app()).has_value());
    f.backend().click_tray_item("main", "quit");
    std::thread quit([&] { f.run_tasks(); });

    // The actor takes the quit's Stop; until it confirms, the program must still run.
    timer::TimerCommand cmd;
    ASSERT_EQ(cells.inbox->recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(10), cmd),
              timer::RecvStatus::Received);
    EXPECT_EQ(cmd.tag, timer::TimerCommandTag::Stop);
    EXPECT_GT(cmd.ticket, earlier);
    EXPECT_FALSE(f.backend().exit_code().has_value()) << "left before its own Stop was carried out";
    cells.handle.stopped->notify_one(cmd.ticket);
    quit.join();
    EXPECT_EQ(f.backend().exit_code(), 0);
  }
}

}  // namespace
}  // namespace tembrel::app
