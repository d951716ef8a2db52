#include "app/windows.hpp"

#include <gtest/gtest.h>

#include "app/gui_resources.hpp"
#include "app/testing/app_fixture.hpp"
#include "util/log.hpp"

namespace tembrel::app {
namespace {

using testing::AppFixture;
using Calls = std::vector<std::string>;

// The window calls only (queries and events left out), in order.
Calls window_calls(AppFixture& f) {
  Calls out;
  for (const auto& c : f.backend().calls()) {
    for (const char* prefix : {"show ", "hide ", "unminimize ", "set_focus ", "create_window ", "navigate ", "destroy "})
      if (c.starts_with(prefix)) out.push_back(c);
  }
  return out;
}

struct StartCase {
  const char* what;
  std::optional<bool> signed_in;  // none: the flag is not registered yet
  bool main_exists;
  std::optional<bool> welcome_minimized;  // none: no welcome window
  Calls calls;
  bool creates;  // the creating line and the resource check come first
};

TEST(StartWindow, ShowsTheRightWindowAndHidesTheOther) {
  const std::vector<StartCase> cases = {
      {"signed in, welcome open, main hidden", true, true, false,
       {"hide welcome", "show main", "unminimize main", "set_focus main"}, false},
      {"signed in, no main", true, false, false, {"hide welcome"}, false},
      {"signed out, welcome minimised", false, true, true,
       {"hide main", "show welcome", "unminimize welcome", "set_focus welcome"}, false},
      {"flag not registered yet", std::nullopt, true, std::nullopt,
       {"hide main", "create_window welcome /welcome", "set_focus welcome"}, true},
      {"signed out, first welcome of the run", false, false, std::nullopt,
       {"create_window welcome /welcome", "set_focus welcome"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppFixture f;
    if (c.signed_in) f.signed_in(*c.signed_in);
    if (c.main_exists) f.window("main", false);
    if (c.welcome_minimized) f.window("welcome", true, *c.welcome_minimized);
    f.backend().clear_calls();
    log::LogCapture logs;
    show_start_window(f.app());
    EXPECT_EQ(window_calls(f), c.calls);
    EXPECT_EQ(logs.contains("[window] creating 'welcome' webview"), c.creates);
    if (c.creates) {
      const auto w = f.backend().window("welcome");
      ASSERT_TRUE(w);
      EXPECT_EQ(w->options.title, "Tembrel");
      EXPECT_EQ(w->options.inner_size, (shell::LogicalSize{380, 400}));
      EXPECT_FALSE(w->options.resizable);
      EXPECT_TRUE(w->options.centered);
      EXPECT_TRUE(w->options.decorations);
      EXPECT_EQ(logs.messages("tembrel_lib::app::welcome"), (std::vector<std::string>{"[window] creating 'welcome' webview"}));
    }
  }
}

TEST(StartWindow, ARefusedWelcomeIsLoggedAndAClosedOneIsOnlyShownAgain) {
  AppFixture f;
  f.signed_in(false);
  f.backend().fail("create_window welcome", "no display");
  log::LogCapture logs;
  show_start_window(f.app());
  EXPECT_TRUE(logs.contains("[window] failed to open the welcome window: no display"));
  EXPECT_FALSE(f.backend().window("welcome"));

  f.backend().clear_failures();
  show_start_window(f.app());
  ASSERT_TRUE(f.backend().window("welcome"));
  // Closing welcome hides it; the next call shows the same window without building it.
  EXPECT_TRUE(f.backend().request_close("welcome"));
  EXPECT_FALSE(f.backend().window("welcome")->visible);
  f.backend().clear_calls();
  logs.clear();
  show_start_window(f.app());
  EXPECT_EQ(window_calls(f), (Calls{"show welcome", "unminimize welcome", "set_focus welcome"}));
  EXPECT_FALSE(logs.contains("creating"));
  EXPECT_TRUE(f.backend().window("welcome")->visible);
}

struct OpenerCase {
  const char* label;
  std::function<std::expected<void, std::string>(const shell::AppHandle&)> open;
  const char* url;
  const char* title;
  shell::LogicalSize size;
  const char* target;
  bool owned;  // by main: the desktop keeps it above main, also when main is kept on top
};

TEST(AuxiliaryWindows, BuiltFromTheirRowOrBroughtForward) {
  const std::vector<OpenerCase> cases = {
      {"privacy", open_privacy_window, "/privacy", "Tembrel \u2014 Privacy Policy", {560, 640},
       "tembrel_lib::app::privacy", false},
      {"report", open_report_window, "/report-error", "Report an Error", {540, 540},
       "tembrel_lib::report::commands", true},
      {"preferences", open_preferences_window, "/preferences?os=other", "Preferences", {540, 530},
       "tembrel_lib::app::commands", true},
      {"about", open_about_window, "/about?version=9.8.7", "About Tembrel", {420, 560},
       "tembrel_lib::app::commands", true},
      {"updates", open_updates_window, "/check-updates", "Check for Updates", {380, 420},
       "tembrel_lib::app::commands", true},
      {"notes", [](const shell::AppHandle& a) { return open_notes_window(a, "p-1"); }, "/notes?project_id=p-1",
       "Add Work Notes", {460, 330}, "tembrel_lib::notes::commands", true},
      {"notes", [](const shell::AppHandle& a) { return open_notes_window(a, "a&b #"); },
       "/notes?project_id=a%26b%20%23", "Add Work Notes", {460, 330}, "tembrel_lib::notes::commands", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    shell::headless::HeadlessOptions o;
    o.context.version = "9.8.7";
    AppFixture f(std::move(o));
    const std::string label = c.label;
    log::LogCapture logs;
    ASSERT_TRUE(c.open(f.app()).has_value());
    EXPECT_EQ(window_calls(f), (Calls{fmt::format("create_window {} {}", label, c.url), "set_focus " + label}));
    EXPECT_EQ(logs.messages(c.target), (std::vector<std::string>{fmt::format("[window] creating '{}' webview", label)}));
    const auto w = f.backend().window(label);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->options.title, c.title);
    EXPECT_EQ(w->options.inner_size, c.size);
    EXPECT_FALSE(w->options.resizable);
    EXPECT_TRUE(w->options.centered);
    EXPECT_TRUE(w->options.decorations);
    EXPECT_EQ(w->options.parent, c.owned ? std::optional<std::string>("main") : std::nullopt);
    EXPECT_TRUE(w->visible);

    // Open already (minimised even): shown and focused, never unminimised, nothing built or logged.
    f.backend().set_window_state(label, true, true, false);
    f.backend().clear_calls();
    logs.clear();
    ASSERT_TRUE(c.open(f.app()).has_value());
    EXPECT_EQ(window_calls(f), (Calls{"show " + label, "set_focus " + label}));
    EXPECT_TRUE(logs.messages().empty());
  }
}

TEST(AuxiliaryWindows, ARefusedBuildIsTheOpenersFailure) {
  AppFixture f;
  f.backend().fail("create_window report", "out of windows");
  auto r = open_report_window(f.app());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "out of windows");
  EXPECT_FALSE(f.backend().window("report"));
}

TEST(AuxiliaryWindows, TheNotesWindowFollowsTheRequestedProject) {
  struct Case {
    const char* open_for;
    const char* current_url;  // none: the window's address cannot be read
    bool navigates;
    const char* encoded = nullptr;  // the id as the address carries it, when it differs
  };
  const std::vector<Case> cases = {
      {"A", "tembrel://localhost/notes?project_id=A", false},
      {"B", "tembrel://localhost/notes?project_id=A", true},
      {"A", "tembrel://localhost/notes?project_id=A&x=1", false},
      {"A&x=1", "tembrel://localhost/notes?project_id=A&x=1", true, "A%26x%3D1"},
      // Ids with characters an address gives a meaning to are compared decoded.
      {"A&x=1", "tembrel://localhost/notes?project_id=A%26x%3D1", false},
      {"a b+c#%", "tembrel://localhost/notes?project_id=a%20b%2Bc%23%25", false},
      {"a+b", "tembrel://localhost/notes?project_id=a%2Bb", false},
      {"a b", "tembrel://localhost/notes?project_id=a+b", true, "a%20b"},
      {"A", "tembrel://localhost/notes?project_id=%zz", true},
      {"", "tembrel://localhost/notes?project_id=", false},
      {"A", "tembrel://localhost/notes", true},
      {"A", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} at {}", c.open_for, c.current_url ? c.current_url : "<unreadable>"));
    AppFixture f;
    ASSERT_TRUE(open_notes_window(f.app(), "first").has_value());
    if (c.current_url) {
      ASSERT_TRUE(f.backend().navigate("notes", c.current_url).has_value());
    } else {
      f.backend().fail("url notes");
    }
    f.backend().clear_calls();
    ASSERT_TRUE(open_notes_window(f.app(), c.open_for).has_value());
    Calls expected;
    if (c.navigates) {
      expected.push_back(
          fmt::format("navigate notes tembrel://localhost/notes?project_id={}", c.encoded ? c.encoded : c.open_for));
    }
    expected.insert(expected.end(), {"show notes", "set_focus notes"});
    EXPECT_EQ(window_calls(f), expected);
  }
}

TEST(WindowsKeptReady, BuiltHiddenOnTheirStandbyPageAndOpenedInPlace) {
  AppFixture f;
  log::LogCapture logs;
  prebuild_ready_windows(f.app());
  for (const char* label : {"notes", "report"}) {
    SCOPED_TRACE(label);
    const auto w = f.backend().window(label);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->visible);
    EXPECT_TRUE(w->options.preload);
    EXPECT_EQ(w->options.parent, std::optional<std::string>("main"));
    EXPECT_TRUE(logs.contains(fmt::format("[window] creating '{}' webview", label)));
  }
  EXPECT_EQ(f.backend().window("notes")->url, "tembrel://localhost/notes?standby=1");
  EXPECT_EQ(f.backend().window("report")->url, "tembrel://localhost/report-error?standby=1");
  logs.clear();
  prebuild_ready_windows(f.app());  // already there: nothing
  EXPECT_TRUE(logs.messages().empty());

  // Opening one gives the page its screen without a new page, then brings it forward.
  f.backend().clear_calls();
  ASSERT_TRUE(open_notes_window(f.app(), "p&1").has_value());
  ASSERT_TRUE(open_report_window(f.app()).has_value());
  EXPECT_EQ(window_calls(f), (Calls{"show notes", "set_focus notes", "show report", "set_focus report"}));
  EXPECT_EQ(f.backend().window("notes")->scripts,
            Calls{R"(history.replaceState(null, "", "/notes?project_id=p%261");dispatchEvent(new PopStateEvent("popstate"));)"});
  EXPECT_EQ(f.backend().window("report")->scripts,
            Calls{R"(history.replaceState(null, "", "/report-error");dispatchEvent(new PopStateEvent("popstate"));)"});
  EXPECT_TRUE(logs.messages().empty());

  // Closed, each is hidden and sent back to standby in place instead of destroyed.
  for (const char* label : {"notes", "report"}) {
    f.backend().clear_calls();
    EXPECT_TRUE(park_on_close(*f.app().get_window(label)));
    EXPECT_EQ(window_calls(f), Calls{fmt::format("hide {}", label)});
    EXPECT_EQ(f.backend().window(label)->scripts.back(),
              fmt::format(R"(history.replaceState(null, "", "{}");dispatchEvent(new PopStateEvent("popstate"));)",
                          manifest::window_definition(label).standby));
  }
  for (const char* label : {"main", "about", "preferences", "updates", "idle"}) {
    f.window(label);
    EXPECT_FALSE(park_on_close(*f.app().get_window(label))) << label;
  }
}

TEST(WindowsKeptReady, OneThatCannotBeBuiltAtStartIsBuiltWhenOpened) {
  AppFixture f;
  f.backend().fail("create_window notes", "out of windows");
  log::LogCapture logs;
  prebuild_ready_windows(f.app());
  EXPECT_FALSE(f.backend().window("notes"));
  EXPECT_TRUE(f.backend().window("report"));
  EXPECT_TRUE(logs.contains("[window] notes: could not build at startup (out of windows) \u2014 will build when opened"));
  f.backend().clear_failures();
  f.backend().clear_calls();
  ASSERT_TRUE(open_notes_window(f.app(), "p-1").has_value());
  EXPECT_EQ(window_calls(f), (Calls{"create_window notes /notes?project_id=p-1", "set_focus notes"}));
}

TEST(IdleWindow, ParkedHiddenAtStartFromItsRow) {
  AppFixture f;
  log::LogCapture logs;
  prebuild_idle_window(f.app(), timer::IdleWindowLoadState{});
  const auto w = f.backend().window("idle");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->url, "tembrel://localhost/idle?standby=1");
  EXPECT_FALSE(w->visible);
  EXPECT_FALSE(w->decorated);
  EXPECT_TRUE(w->always_on_top);
  EXPECT_FALSE(w->resizable);
  EXPECT_EQ(w->inner_size, (shell::LogicalSize{360, 470}));
  EXPECT_TRUE(w->options.visible_on_all_workspaces);
  EXPECT_TRUE(logs.contains("[window] idle: built at startup and parked"));
  logs.clear();
  prebuild_idle_window(f.app(), timer::IdleWindowLoadState{});  // already there: nothing
  EXPECT_TRUE(logs.messages().empty());
}

TEST(GuiHandleCheck, WarnsOncePerNewHighAtSeventyPercent) {
  struct Step {
    GuiHandleCounts counts;
    const char* info;  // none: nothing logged
    bool warns;
  };
  const std::vector<Step> steps = {
      {{0, 0}, nullptr, false},
      {{6999, 6999}, "[handles] probe: user=6999 gdi=6999 worst=69% of quota", false},
      {{7000, 100}, "[handles] probe: user=7000 gdi=100 worst=70% of quota", true},
      {{7000, 100}, "[handles] probe: user=7000 gdi=100 worst=70% of quota", false},
      {{100, 7001}, "[handles] probe: user=100 gdi=7001 worst=70% of quota", true},
      {{812, 1930}, "[handles] probe: user=812 gdi=1930 worst=19% of quota", false},
      {{9999, 0}, "[handles] probe: user=9999 gdi=0 worst=99% of quota", true},
      {{10000, 0}, "[handles] probe: user=10000 gdi=0 worst=100% of quota", true},
  };
  GuiHandleCounts now;
  std::vector<std::string> reports;
  GuiHandleCheck check([&] { return now; }, [&](std::string text) { reports.push_back(std::move(text)); });
  for (const auto& s : steps) {
    SCOPED_TRACE(s.info ? s.info : "nothing");
    now = s.counts;
    reports.clear();
    log::LogCapture logs;
    check("probe");
    std::vector<std::string> expected;
    if (s.info) expected.emplace_back(s.info);
    if (s.warns) {
      const std::string detail = std::string(s.info).substr(std::string("[handles] probe: ").size());
      expected.push_back("[handles] probe: approaching the Windows per-process quota \u2014 " + detail);
      EXPECT_EQ(reports, (std::vector<std::string>{"GUI handle usage high (probe): " + detail}));
    } else {
      EXPECT_TRUE(reports.empty());
    }
    EXPECT_EQ(logs.messages("tembrel_lib::app::gui_resources"), expected);
  }
  EXPECT_EQ(check.high_water(), 10000u);
}

// This platform keeps no counts of interface objects: the process-wide check logs and reports
// nothing, and the windows are built all the same.
TEST(GuiHandleCheck, TheCountsAreUnavailableHereSoTheCheckIsSilent) {
  EXPECT_EQ(platform::process_gui_resource_counts().user, 0u);
  EXPECT_EQ(platform::process_gui_resource_counts().gdi, 0u);
  AppFixture f;
  log::LogCapture logs;
  check_gui_handle_usage(f.app(), "before notes window");
  EXPECT_TRUE(logs.messages("tembrel_lib::app::gui_resources").empty());
}

}  // namespace
}  // namespace tembrel::app
