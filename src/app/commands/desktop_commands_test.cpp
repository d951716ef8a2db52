// The desktop commands as a page calls them, through the program's command table over the
// headless shell, with settings.json in a temporary folder.
#include "app/commands/desktop_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/settings_manifest/settings_manifest.hpp"
#include "app/testing/app_fixture.hpp"
#include "app/tray.hpp"
#include "db/models/runtime_settings.hpp"
#include "shell/services.hpp"
#include "util/log.hpp"

namespace tembrel::app::commands {
namespace {

using namespace std::chrono_literals;
using shell::headless::PageAnswer;
namespace sm = settings_manifest;

shell::headless::HeadlessOptions program_options() {
  shell::headless::HeadlessOptions o;
  o.command_handler = make_command_handler(program_command_table(), CommandEnv{});
  return o;
}

Json patch_json() {
  return Json::parse(R"({"always_on_top":true,"notify_on_screenshot":false,"notify_sound":false,
    "notify_on_timer_toggle":false,"dock_icon_mode":"menu_bar_only",
    "reminders":{"enabled":true,"from_minutes":600,"to_minutes":900,"days":[true,false,false,false,false,false,true],
    "idle_threshold_minutes":45}})");
}

class DesktopCommands : public ::testing::Test {
 protected:
  explicit DesktopCommands(shell::headless::HeadlessOptions o = program_options()) : f(std::move(o)) {
    f.window("preferences");
  }

  PageAnswer call(const char* command, Json args = Json::object()) {
    auto fut = f.backend().invoke("preferences", command, std::move(args));
    EXPECT_EQ(fut.wait_for(10s), std::future_status::ready);
    return fut.get();
  }
  std::filesystem::path settings_path() { return f.dir() / "settings.json"; }
  std::string settings_text() { return tembrel::testing::read_file(settings_path()); }
  sm::SettingsManifest stored() { return *sm::read_settings_manifest(settings_path()); }
  void store(const std::function<void(sm::SettingsManifest&)>& change) {
    sm::SettingsManifest m;
    change(m);
    ASSERT_TRUE(sm::write_settings_manifest(*f.process().settings_writes, settings_path(), m, *util::system_clock()));
  }
  std::vector<std::string> events_named(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : f.backend().emitted())
      if (e.event == name) out.push_back(e.payload.dump() + (e.target ? " to " + *e.target : " to all"));
    return out;
  }

  testing::AppFixture f;
};

// ---- preferences -----------------------------------------------------------------------

TEST_F(DesktopCommands, PreferencesWithoutAFileAreTheDefaultsAndNothingIsCreated) {
  auto got = call("cmd_get_client_prefs");
  ASSERT_TRUE(got.ok) << got.value.dump();
  EXPECT_EQ(got.value.dump(),
            R"({"autostart_enabled":false,"privacy_accepted_version":null,"always_on_top":false,)"
            R"("notify_on_screenshot":true,"notify_sound":true,"notify_on_timer_toggle":true,)"
            R"("dock_icon_mode":"dock_and_menu_bar","reminders":{"enabled":false,"from_minutes":540,)"
            R"("to_minutes":1020,"days":[false,true,true,true,true,true,false],"idle_threshold_minutes":30},)"
            R"("compact_mode":false})");
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(DesktopCommands, AnUnreadablePatchIsRefusedWithTheReadersTextAndChangesNothing) {
  store([](sm::SettingsManifest& m) { m.device_id = "dev-1"; });
  const std::string before = settings_text();
  f.window("main");
  f.backend().clear_calls();
  const std::string prefix = "invalid args `patch` for command `cmd_set_ui_prefs`: ";
  struct Case {
    const char* what;
    std::function<void(Json&)> spoil;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no reminders", [](Json& p) { p.erase("reminders"); }, "missing field `reminders`"},
      {"no notify_sound", [](Json& p) { p.erase("notify_sound"); }, "missing field `notify_sound`"},
      {"unknown icon mode", [](Json& p) { p["dock_icon_mode"] = "dock"; },
       "unknown variant `dock`, expected one of `dock_and_menu_bar`, `menu_bar_only`, `dock_only`"},
      {"six days", [](Json& p) { p["reminders"]["days"].erase(0); }, "invalid length 6, expected an array of length 7"},
      {"eight days", [](Json& p) { p["reminders"]["days"].push_back(true); },
       "invalid length 8, expected an array of length 7"},
      {"a number among the days", [](Json& p) { p["reminders"]["days"][2] = 1; },
       "invalid type: integer `1`, expected a boolean"},
      {"minute 70000", [](Json& p) { p["reminders"]["from_minutes"] = 70000; },
       "invalid value: integer `70000`, expected u16"},
      {"minute -1", [](Json& p) { p["reminders"]["from_minutes"] = -1; }, "invalid value: integer `-1`, expected u16"},
      {"a flag as text", [](Json& p) { p["always_on_top"] = "yes"; },
       "invalid type: string \"yes\", expected a boolean"},
      {"the array form one short", [](Json& p) { p = Json::array({true, true, true, true, "dock_only"}); },
       "invalid length 5, expected struct UiPrefsPatch with 6 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json patch = patch_json();
    c.spoil(patch);
    auto got = call("cmd_set_ui_prefs", Json{{"patch", patch}});
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, prefix + c.text);
    EXPECT_EQ(settings_text(), before);
  }
  EXPECT_TRUE(events_named("client-prefs-changed").empty());
  for (const auto& line : f.backend().calls()) {
    EXPECT_FALSE(line.starts_with("set_always_on_top") || line.starts_with("set_tray_visible")) << line;
  }
}

TEST_F(DesktopCommands, AnAcceptedPatchKeepsTheOtherMembersAppliesAndTellsEveryWindow) {
  store([](sm::SettingsManifest& m) {
    m.version = 7;
    m.device_id = "dev-1";
    m.active_profile_id = 3;
    m.active_user_remote_id = "u-3";
    m.client.autostart_enabled = true;
    m.client.privacy_accepted_version = 1;
    m.client.compact_mode = true;
  });
  f.window("main");
  ASSERT_TRUE(build_tray(f.app()));
  auto got = call("cmd_set_ui_prefs", Json{{"patch", patch_json()}});
  ASSERT_TRUE(got.ok) << got.value.dump();
  EXPECT_TRUE(got.value.is_null());

  const auto m = stored();
  EXPECT_EQ(m.version, 1u);
  EXPECT_EQ(m.device_id, "dev-1");
  EXPECT_EQ(m.active_profile_id, 3);
  EXPECT_EQ(m.active_user_remote_id, "u-3");
  auto prefs = call("cmd_get_client_prefs");
  ASSERT_TRUE(prefs.ok);
  Json want = patch_json();
  EXPECT_EQ(prefs.value.dump(),
            Json({{"autostart_enabled", true}, {"privacy_accepted_version", 1}, {"always_on_top", true},
                  {"notify_on_screenshot", false}, {"notify_sound", false}, {"notify_on_timer_toggle", false},
                  {"dock_icon_mode", "menu_bar_only"}, {"reminders", want["reminders"]}, {"compact_mode", true}})
                .dump());
  EXPECT_TRUE(f.backend().window("main")->always_on_top);
  EXPECT_EQ(events_named("client-prefs-changed"), std::vector<std::string>{"null to all"});

  // "dock_only" hides the tray icon, a later "menu_bar_only" shows it again.
  Json patch = patch_json();
  patch["dock_icon_mode"] = "dock_only";
  ASSERT_TRUE(call("cmd_set_ui_prefs", Json{{"patch", patch}}).ok);
  EXPECT_FALSE(f.backend().tray("main")->visible);
  EXPECT_EQ(stored().client.dock_icon_mode, sm::DockIconMode::dock_only);
  patch["dock_icon_mode"] = "menu_bar_only";
  ASSERT_TRUE(call("cmd_set_ui_prefs", Json{{"patch", patch}}).ok);
  EXPECT_TRUE(f.backend().tray("main")->visible);

  // Always on top off while compact takes the window off the top; compact stays stored.
  patch["always_on_top"] = false;
  ASSERT_TRUE(call("cmd_set_ui_prefs", Json{{"patch", patch}}).ok);
  EXPECT_FALSE(f.backend().window("main")->always_on_top);
  EXPECT_TRUE(stored().client.compact_mode);
}

TEST_F(DesktopCommands, ReminderMembersTakeTheirDefaultsAndOddRangesAreStoredAsSent) {
  struct Case {
    const char* what;
    Json reminders;
    sm::ReminderPrefs want;
  };
  sm::ReminderPrefs odd;
  odd.from_minutes = 1200;
  odd.to_minutes = 600;
  sm::ReminderPrefs short_array;
  short_array.enabled = true;
  short_array.from_minutes = 60;
  const std::vector<Case> cases = {
      {"empty object", Json::object(), sm::ReminderPrefs{}},
      {"from after to", Json{{"from_minutes", 1200}, {"to_minutes", 600}}, odd},
      {"array form, two elements", Json::array({true, 60}), short_array},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json patch = patch_json();
    patch["reminders"] = c.reminders;
    auto got = call("cmd_set_ui_prefs", Json{{"patch", patch}});
    ASSERT_TRUE(got.ok) << got.value.dump();
    EXPECT_EQ(stored().client.reminders, c.want);
  }
  // The whole patch in its array form.
  auto got = call("cmd_set_ui_prefs",
                  Json{{"patch", Json::array({false, true, true, false, "dock_only", Json::object()})}});
  ASSERT_TRUE(got.ok) << got.value.dump();
  EXPECT_EQ(stored().client.dock_icon_mode, sm::DockIconMode::dock_only);
  EXPECT_FALSE(stored().client.notify_on_timer_toggle);
}

// ---- compact mode ------------------------------------------------------------------------

TEST_F(DesktopCommands, CompactModeGivesTheMainWindowItsGeometryAndTellsEveryWindow) {
  struct Case {
    const char* what;
    bool compact;
    bool stored_on_top;
    shell::LogicalSize size, min, max;
    bool resizable, on_top;
  };
  const std::vector<Case> cases = {
      {"compact", true, false, {320, 132}, {320, 132}, {320, 132}, false, true},
      {"normal, not on top", false, false, {410, 580}, {300, 300}, {410, 580}, true, false},
      {"normal, kept on top", false, true, {410, 580}, {300, 300}, {410, 580}, true, true},
  };
  f.window("main");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store([&](sm::SettingsManifest& m) { m.client.always_on_top = c.stored_on_top; });
    f.backend().clear_emitted();
    auto got = call("cmd_set_compact_mode", Json{{"compact", c.compact}});
    ASSERT_TRUE(got.ok) << got.value.dump();
    const auto w = *f.backend().window("main");
    EXPECT_EQ(w.inner_size, c.size);
    EXPECT_EQ(w.min_size, c.min);
    EXPECT_EQ(w.max_size, c.max);
    EXPECT_EQ(w.resizable, c.resizable);
    EXPECT_EQ(w.always_on_top, c.on_top);
    const auto m = stored();
    EXPECT_EQ(m.client.compact_mode, c.compact);
    EXPECT_EQ(m.client.always_on_top, c.stored_on_top);
    EXPECT_EQ(m.version, 1u);
    EXPECT_EQ(events_named("compact-mode-changed"),
              std::vector<std::string>{std::string(c.compact ? "true" : "false") + " to all"});
  }
}

TEST_F(DesktopCommands, CompactModeIsStoredEvenWhenTheWindowCannotFollow) {
  // No main window: stored, answered, nobody told.
  auto got = call("cmd_set_compact_mode", Json{{"compact", true}});
  ASSERT_TRUE(got.ok) << got.value.dump();
  EXPECT_TRUE(stored().client.compact_mode);
  EXPECT_TRUE(events_named("compact-mode-changed").empty());

  // A refused size: the shell's text, the flag already stored, the later requests not made.
  f.window("main");
  f.backend().fail("set_max_size main", "no such size");
  f.backend().clear_calls();
  got = call("cmd_set_compact_mode", Json{{"compact", false}});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.value, "no such size");
  EXPECT_FALSE(stored().client.compact_mode);
  for (const auto& line : f.backend().calls()) EXPECT_FALSE(line.starts_with("set_size main")) << line;
  EXPECT_TRUE(events_named("compact-mode-changed").empty());

  got = call("cmd_set_compact_mode", Json{{"compact", "yes"}});
  EXPECT_EQ(got.value,
            "invalid args `compact` for command `cmd_set_compact_mode`: invalid type: string \"yes\", expected a boolean");
}

// ---- data collection ---------------------------------------------------------------------

TEST_F(DesktopCommands, DataCollectionFlagsFollowTheLiveSettingsOrTheDefaults) {
  auto got = call("cmd_get_data_collection_status");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value.dump(),
            R"({"screenshots":true,"activity":true,"apps":true,"urls":true,"full_url":false,"network_info":false})");

  db::models::TrackingSettings s;
  s.app_tracking_enabled = false;
  s.full_url_tracking_enabled = true;
  s.screenshots_enabled = false;
  s.amount_of_screenshots_per_interval = 9;
  s.location_tracking_enabled = true;
  auto live = std::make_shared<db::models::RuntimeSettings>(s);
  f.app().manage(live);
  got = call("cmd_get_data_collection_status");
  EXPECT_EQ(got.value.dump(),
            R"({"screenshots":false,"activity":true,"apps":false,"urls":false,"full_url":true,"network_info":true})");
  s.screenshots_enabled = true;
  live->set(s);
  EXPECT_EQ(call("cmd_get_data_collection_status").value["screenshots"], true);
}

// ---- tray status -------------------------------------------------------------------------

class TrayStatus : public DesktopCommands {
 protected:
  void SetUp() override { ASSERT_TRUE(build_tray(f.app())); }
  PageAnswer status(bool running, const std::string& time) {
    return call("cmd_update_tray_status", Json{{"isRunning", running}, {"timeStr", time}});
  }
  std::vector<std::string> tray_calls() {
    std::vector<std::string> out;
    for (const auto& c : f.backend().calls())
      if (c.starts_with("set_tray_tooltip") || c.starts_with("set_menu_item")) out.push_back(c);
    return out;
  }
  shell::MenuEntry item(const char* id) {
    const auto tray = f.backend().tray("main");
    for (const auto& i : tray->items)
      if (i.entry.id == id) return i.entry;
    return {};
  }
  std::string item_text(const char* id) { return item(id).text; }
  bool item_enabled(const char* id) { return item(id).enabled; }
};

TEST_F(TrayStatus, MirrorsTheTimerAndSkipsWhatIsAlreadyShown) {
  f.backend().clear_calls();
  ASSERT_TRUE(status(false, "00:00:00").ok);
  EXPECT_EQ(item_text("timer_toggle"), "Start Timer");
  EXPECT_FALSE(item_enabled("add_note"));
  EXPECT_EQ(f.backend().tray("main")->tooltip, "Tembrel");
  EXPECT_EQ(tray_calls().size(), 3u);

  f.backend().clear_calls();
  ASSERT_TRUE(status(false, "00:09:00").ok);  // the tooltip does not depend on the time when stopped
  EXPECT_TRUE(tray_calls().empty());

  ASSERT_TRUE(status(true, "00:00:05").ok);
  ASSERT_TRUE(status(true, "00:00:15").ok);
  EXPECT_EQ(item_text("timer_toggle"), "Stop Timer");
  EXPECT_TRUE(item_enabled("add_note"));
  EXPECT_EQ(f.backend().tray("main")->tooltip, "Tembrel \u2014 00:00:15");
  f.backend().clear_calls();
  ASSERT_TRUE(status(true, "00:00:15").ok);
  EXPECT_TRUE(tray_calls().empty());

  ASSERT_TRUE(status(true, "").ok);
  EXPECT_EQ(f.backend().tray("main")->tooltip, "Tembrel \u2014 ");
}

TEST_F(TrayStatus, AStatusThatFailedToApplyIsAppliedByTheSameRetry) {
  struct Case {
    const char* fail;
    const char* text;
  };
  for (const Case c : {Case{"set_menu_item_text main timer_toggle", "menu gone"},
                       Case{"set_tray_tooltip main", "tooltip refused"}}) {
    SCOPED_TRACE(c.fail);
    ASSERT_TRUE(status(false, "").ok);
    f.backend().fail(c.fail, c.text);
    auto got = status(true, "00:01:00");
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, c.text);
    f.backend().clear_failures();
    ASSERT_TRUE(status(true, "00:01:00").ok);
    EXPECT_EQ(item_text("timer_toggle"), "Stop Timer");
    EXPECT_EQ(f.backend().tray("main")->tooltip, "Tembrel \u2014 00:01:00");
  }
  // A refused "Add a note" is no failure: the status counts as applied.
  f.backend().fail("set_menu_item_enabled", "no");
  EXPECT_TRUE(status(false, "").ok);
  f.backend().clear_failures();
  f.backend().clear_calls();
  EXPECT_TRUE(status(false, "").ok);
  EXPECT_TRUE(tray_calls().empty());
}

TEST_F(DesktopCommands, TrayStatusWithoutATrayIsTheMissingStateText) {
  auto got = call("cmd_update_tray_status", Json{{"isRunning", true}, {"timeStr", "1"}});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.value, state_not_managed_text("trayState", "cmd_update_tray_status"));
}

// ---- window openers ----------------------------------------------------------------------

TEST_F(DesktopCommands, WindowOpenerCommandsBuildTheirWindowsOnceAndPassOnARefusal) {
  struct Case {
    const char* command;
    const char* label;
    const char* url;
  };
  const std::vector<Case> cases = {
      {"cmd_open_about_window", "about", "/about?version=1.0.36"},
      {"cmd_open_check_updates_window", "updates", "/check-updates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    f.backend().clear_calls();
    auto got = call(c.command);
    ASSERT_TRUE(got.ok) << got.value.dump();
    EXPECT_TRUE(got.value.is_null());
    ASSERT_TRUE(f.backend().window(c.label));
    EXPECT_EQ(f.backend().window(c.label)->options.url, c.url);
    ASSERT_TRUE(call(c.command).ok);
    std::size_t builds = 0;
    for (const auto& line : f.backend().calls()) builds += line.starts_with("create_window") ? 1 : 0;
    EXPECT_EQ(builds, 1u);
  }
  // The calling window here is `preferences` itself: opening it brings it forward.
  f.backend().clear_calls();
  ASSERT_TRUE(call("cmd_open_preferences_window").ok);
  EXPECT_EQ(f.backend().calls().front(), "show preferences");

  ASSERT_TRUE(f.backend().window("about"));
  f.backend().destroyed("about");
  f.backend().fail("create_window about", "no display");
  auto refused = call("cmd_open_about_window");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "no display");
  EXPECT_FALSE(f.backend().window("about"));
}

// ---- start at login, against a temporary XDG config folder ------------------------------

shell::headless::HeadlessOptions with_xdg_autostart() {
  auto o = program_options();
  o.plugins.push_back(shell::plugins::autostart(std::make_shared<shell::XdgAutostart>("io.tembrel.app", "Tembrel")));
  return o;
}

class StartAtLogin : public DesktopCommands {
 protected:
  StartAtLogin() : DesktopCommands(with_xdg_autostart()) {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }
  ~StartAtLogin() override {
    if (saved_) ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  std::filesystem::path entry() { return config_ / "autostart" / "io.tembrel.app.desktop"; }

  tembrel::testing::TempDir config_;
  std::optional<std::string> saved_;
};

TEST_F(StartAtLogin, EnableWritesTheEntryAndRecordsTheChoice) {
  ASSERT_FALSE(std::filesystem::exists(settings_path()));
  for (int i = 0; i < 2; ++i) {  // twice: one entry, null both times
    auto got = call("cmd_autostart_enable");
    ASSERT_TRUE(got.ok) << got.value.dump();
    EXPECT_TRUE(got.value.is_null());
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config_ / "autostart"), {}), 1);
  EXPECT_NE(tembrel::testing::read_file(entry()).find("Exec=\""), std::string::npos);
  EXPECT_TRUE(stored().client.autostart_enabled);
  EXPECT_EQ(stored().version, 1u);
  EXPECT_EQ(call("cmd_autostart_is_enabled").value, true);

  ASSERT_TRUE(call("cmd_autostart_disable").ok);
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_FALSE(stored().client.autostart_enabled);
}

TEST_F(StartAtLogin, AnEntrySwitchedOffInTheDesktopsSettingsReadsFalseAndTheFileFollows) {
  struct Case {
    const char* what;
    const char* line;
  };
  for (const Case c : {Case{"hidden", "Hidden=true"}, Case{"gnome switch", "X-GNOME-Autostart-enabled=false"}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(call("cmd_autostart_enable").ok);
    ASSERT_TRUE(stored().client.autostart_enabled);
    tembrel::testing::write_file(entry(), std::string("[Desktop Entry]\nType=Application\n") + c.line + "\n");
    auto got = call("cmd_autostart_is_enabled");
    ASSERT_TRUE(got.ok) << got.value.dump();
    EXPECT_EQ(got.value, false);
    EXPECT_FALSE(stored().client.autostart_enabled);
  }
}

TEST_F(StartAtLogin, DisablingWithoutAnEntryFailsWithTheSystemsTextAndLeavesTheFile) {
  store([](sm::SettingsManifest& m) { m.client.autostart_enabled = true; });
  const std::string before = settings_text();
  auto got = call("cmd_autostart_disable");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.value, "No such file or directory (os error 2)");
  EXPECT_EQ(settings_text(), before);
}

// ---- many writers of settings.json at once ----------------------------------------------

TEST_F(StartAtLogin, FiftyConcurrentWritersLoseNothing) {
  ASSERT_TRUE(call("cmd_autostart_enable").ok);
  store([](sm::SettingsManifest& m) { m.device_id = "dev-1"; });  // the entry stays, the file forgets it
  // Three one-off changes among 47 tasks that keep repairing the start-at-login member: a
  // repair that rewrote the file from what it had read before a change would undo that change
  // for good.
  std::vector<std::thread> writers;
  for (int i = 0; i < 50; ++i) {
    writers.emplace_back([this, i] {
      switch (i) {
        case 15: EXPECT_TRUE(call("cmd_set_ui_prefs", Json{{"patch", patch_json()}}).ok); break;
        case 25: EXPECT_TRUE(call("cmd_set_compact_mode", Json{{"compact", true}}).ok); break;
        case 35: EXPECT_TRUE(call("cmd_accept_privacy").ok); break;
        default:
          for (int n = 0; n < 4; ++n) EXPECT_TRUE(call("cmd_autostart_is_enabled").ok);
      }
    });
  }
  for (auto& t : writers) t.join();
  const auto m = stored();
  EXPECT_EQ(m.device_id, "dev-1");
  EXPECT_TRUE(m.client.always_on_top);
  EXPECT_EQ(m.client.dock_icon_mode, sm::DockIconMode::menu_bar_only);
  EXPECT_EQ(m.client.reminders.idle_threshold_minutes, 45u);
  EXPECT_TRUE(m.client.compact_mode);
  EXPECT_TRUE(m.client.autostart_enabled);
  EXPECT_EQ(m.client.privacy_accepted_version, 1u);
}

}  // namespace
}  // namespace tembrel::app::commands
