#include "app/setup.hpp"

#include <gtest/gtest.h>

#include "app/data_store_lock.hpp"
#include "app/settings_manifest/settings_manifest.hpp"
#include "app/testing/app_fixture.hpp"
#include "db/database.hpp"
#include "db/models/user.hpp"
#include "db/profile_auth.hpp"
#include "platform/fake/fake_data_protection.hpp"
#include "platform/fake/fake_file_lock.hpp"
#include "platform/testing/fixed_folders.hpp"
#include "support/store_rows.hpp"
#include "util/log.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::app {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;

// The sequence over the headless shell, with a data directory of its own and recording hooks.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = f_.dir() / "data" / "io.tembrel.app";
    deps_.services = std::make_shared<AppServices>(*services(f_.app()));
    deps_.services->folders = std::make_shared<platform::FixedFolders>(data_);
    deps_.locker = locker_;
    deps_.data_protection = std::make_shared<platform::FakeDataProtection>();
    deps_.exit_process = [this](int code) { exits_.push_back(code); };
    deps_.on_started = [this](std::string_view name) { started_.emplace_back(name); };
    deps_.start_thread = [this](std::string name, std::function<void()>, std::function<bool()>& finished) {
      threads_.push_back(name);
      finished = [] { return false; };
      return thread_error_;
    };
    f_.window("main", false);
  }

  std::expected<void, std::string> run() { return setup_app(f_.app(), deps_); }

  void store_manifest(const std::function<void(settings_manifest::SettingsManifest&)>& change) {
    fs::create_directories(data_);
    ASSERT_TRUE(settings_manifest::update_settings_manifest(*f_.process().settings_writes, platform::FixedFolders(data_),
                                                            change, *util::system_clock())
                    .has_value());
  }

  std::vector<std::string> visible_windows() {
    std::vector<std::string> out;
    for (const auto& label : f_.app().window_labels())
      if (f_.backend().window(label)->visible) out.push_back(label);
    return out;
  }

  AppFixture f_;
  fs::path data_;
  SetupDeps deps_;
  std::shared_ptr<platform::fake::FakeFileLocker> locker_ = std::make_shared<platform::fake::FakeFileLocker>();
  std::vector<int> exits_;
  std::vector<std::string> started_;
  std::vector<std::string> threads_;
  std::error_code thread_error_;
};

TEST_F(SetupTest, FreshStartWiresEverythingAndShowsThePrivacyWindowFirst) {
  log::LogCapture logs;
  ASSERT_TRUE(run().has_value());
  EXPECT_TRUE(exits_.empty());
  EXPECT_TRUE(fs::exists(data_ / "tembrel.db"));
  EXPECT_TRUE(locker_->is_held(data_ / "tembrel.lock"));

  EXPECT_EQ(started_, (std::vector<std::string>{
                          "updater_schedule", "timer_actor", "activity-listener", "input_hook", "listener_watchdog",
                          "tracker_actor", "screenshot_actor", "app_tracker_actor", "sync_actor", "realtime_actor",
                          "heartbeat_actor", "settings_refresh", "projects_refresh", "backfill_org_member_id",
                          "audit_accessibility_at_start", "reminder_scheduler"}));
  EXPECT_EQ(threads_, std::vector<std::string>{"activity-listener"});

  auto& app = f_.app();
  EXPECT_TRUE(app.try_state<state::PendingUpdate>());
  EXPECT_TRUE(app.try_state<DataStoreLock>());
  ASSERT_TRUE(app.try_state<state::SignedIn>());
  EXPECT_FALSE(app.try_state<state::SignedIn>()->get());
  EXPECT_TRUE(app.try_state<db::models::RuntimeSettings>());
  ASSERT_TRUE(app.try_state<state::ActiveSettingsOrgId>());
  EXPECT_FALSE(app.try_state<state::ActiveSettingsOrgId>()->get().has_value());
  ASSERT_TRUE(app.try_state<timer::TimerHandle>());
  EXPECT_FALSE(app.try_state<timer::TimerHandle>()->project_id->get().has_value());
  EXPECT_TRUE(app.try_state<state::OnlineStatusCache>());
  EXPECT_TRUE(app.try_state<db::Pool>());
  EXPECT_TRUE(app.try_state<auth::BrowserSignInState>());
  EXPECT_TRUE(app.try_state<state::TrayState>());

  EXPECT_FALSE(f_.backend().window("main")->decorated);
  EXPECT_EQ(visible_windows(), std::vector<std::string>{"privacy"});
  ASSERT_TRUE(f_.backend().window("idle").has_value());
  EXPECT_EQ(f_.backend().window("idle")->url, "tembrel://localhost/idle?standby=1");
  // The forms a member types into are kept ready, hidden, from the start.
  for (const char* label : {"notes", "report"}) EXPECT_TRUE(f_.backend().window(label).has_value()) << label;
  EXPECT_TRUE(f_.backend().tray("main").has_value());

  const auto msgs = logs.messages("tembrel_lib");
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "[privacy] no consent on this device \u2014 showing gate"), msgs.end());
  const auto timer_msgs = logs.messages("tembrel_lib::timer::actor");
  EXPECT_NE(std::find(timer_msgs.begin(), timer_msgs.end(), "[window] idle: built at startup and parked"),
            timer_msgs.end());
}

TEST_F(SetupTest, WithConsentAndNoProfileTheWelcomeWindowIsShown) {
  store_manifest([](auto& m) { m.client.privacy_accepted_version = 1; });
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(visible_windows(), std::vector<std::string>{"welcome"});
}

TEST_F(SetupTest, LockHeldElsewhereExitsZeroBeforeTheStore) {
  fs::create_directories(data_);
  auto other = locker_->lock_exclusive(data_ / "tembrel.lock");
  ASSERT_TRUE(other.has_value());
  log::LogCapture logs;
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_EQ(logs.messages("tembrel_lib"),
            std::vector<std::string>{"[startup] another Tembrel instance already owns this data store \u2014 exiting"});
  EXPECT_FALSE(fs::exists(data_ / "tembrel.db"));
  EXPECT_TRUE(f_.backend().dialogs_shown().empty());
  EXPECT_TRUE(visible_windows().empty());
  EXPECT_EQ(started_, std::vector<std::string>{"updater_schedule"});
}

TEST_F(SetupTest, DataDirectoryThatCannotBeCreatedShowsTheDataStoreDialog) {
  deps_.locker = platform::make_flock_file_locker();
  tembrel::testing::write_file(data_, "a file, not a folder");
  log::LogCapture logs;
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(exits_, std::vector<int>{1});
  const auto msgs = logs.messages("tembrel_lib");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0].starts_with("[startup] failed to acquire data-store lock: failed to open data-store lock file: "))
      << msgs[0];
  ASSERT_EQ(f_.backend().dialogs_shown().size(), 1u);
  const auto [title, text] = f_.backend().dialogs_shown()[0];
  EXPECT_EQ(title, "Tembrel can't start");
  EXPECT_TRUE(text.starts_with("Tembrel could not get exclusive access")) << text;
  EXPECT_TRUE(text.ends_with("Detail: " + msgs[0].substr(std::string("[startup] failed to acquire data-store lock: ").size())));
  EXPECT_FALSE(fs::exists(data_ / "tembrel.db"));
}

TEST_F(SetupTest, DatabaseThatCannotOpenShowsTheDatabaseDialog) {
  fs::create_directories(data_ / "tembrel.db");  // a folder where the file should be
  log::LogCapture logs;
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(exits_, std::vector<int>{1});
  std::string line;
  for (const auto& m : logs.messages("tembrel_lib"))
    if (m.starts_with("Failed to initialize database: ")) line = m;
  ASSERT_FALSE(line.empty());
  ASSERT_EQ(f_.backend().dialogs_shown().size(), 1u);
  const auto text = f_.backend().dialogs_shown()[0].second;
  EXPECT_TRUE(text.starts_with("Tembrel could not open its local database.\n\n")) << text;
  EXPECT_TRUE(text.ends_with("Detail: " + line.substr(std::string("Failed to initialize database: ").size())));
  EXPECT_EQ(started_, std::vector<std::string>{"updater_schedule"});
  EXPECT_TRUE(locker_->is_held(data_ / "tembrel.lock"));
}

TEST_F(SetupTest, UnreadableSettingsMeanNoConsentAndNoPreferences) {
  fs::create_directories(data_);
  tembrel::testing::write_file(data_ / "settings.json", "{\"version\":1,\"x\":\"\xff\"}");
  log::LogCapture logs;
  ASSERT_TRUE(run().has_value());
  bool logged = false;
  for (const auto& m : logs.messages("tembrel_lib"))
    if (m.starts_with("[privacy] failed to read consent state: ")) logged = true;
  EXPECT_TRUE(logged);
  EXPECT_EQ(visible_windows(), std::vector<std::string>{"privacy"});
  EXPECT_FALSE(f_.backend().window("main")->always_on_top);
}

TEST_F(SetupTest, UnresolvableDataDirectoryFailsTheStart) {
  deps_.services->folders = std::make_shared<platform::FixedFolders>(fs::path{}, "no home");
  try {
    (void)run();
    FAIL() << "expected the start to fail";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "failed to get app data dir: no home");
  }
  EXPECT_TRUE(exits_.empty());
}

// The failure names the error the thread could not be created with.
TEST_F(SetupTest, ListenerThreadThatCannotStartFailsTheStart) {
  thread_error_ = std::error_code(EPERM, std::system_category());
  try {
    (void)run();
    FAIL() << "expected the start to fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed to spawn activity listener thread: Operation not permitted (os error 1)");
  }
}

TEST_F(SetupTest, TrayFailureIsTheStepsErrorAndNothingAfterItRuns) {
  f_.backend().fail("create_tray", "no tray here");
  auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no tray here");
  EXPECT_TRUE(visible_windows().empty());
  EXPECT_FALSE(f_.backend().window("idle").has_value());
  EXPECT_EQ(started_.back(), "audit_accessibility_at_start");
}

TEST_F(SetupTest, ClientPreferencesAreApplied) {
  store_manifest([](auto& m) {
    m.client.always_on_top = true;
    m.client.compact_mode = true;
    m.client.dock_icon_mode = settings_manifest::DockIconMode::dock_only;
  });
  ASSERT_TRUE(run().has_value());
  const auto main = *f_.backend().window("main");
  EXPECT_TRUE(main.always_on_top);
  EXPECT_EQ(main.min_size, (shell::LogicalSize{320, 132}));
  EXPECT_EQ(main.inner_size, (shell::LogicalSize{320, 132}));
  EXPECT_FALSE(main.resizable);
  EXPECT_FALSE(f_.backend().tray("main")->visible);
}

TEST_F(SetupTest, CompactFailureAndConsentWindowFailureAreLoggedAndTheStartGoesOn) {
  store_manifest([](auto& m) { m.client.compact_mode = true; });
  f_.backend().fail("set_min_size main", "no geometry");
  f_.backend().fail("create_window privacy", "no web view");
  log::LogCapture logs;
  ASSERT_TRUE(run().has_value());
  const auto msgs = logs.messages("tembrel_lib");
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "[compact] startup apply failed: no geometry"), msgs.end());
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "[privacy] failed to open consent window: no web view"), msgs.end());
  EXPECT_TRUE(f_.backend().window("idle").has_value());
}

TEST_F(SetupTest, AlwaysOnTopOffSendsNothingToMain) {
  ASSERT_TRUE(run().has_value());
  for (const auto& call : f_.backend().calls()) EXPECT_FALSE(call.starts_with("set_always_on_top main")) << call;
}

TEST_F(SetupTest, RecoveryRunsBeforeTheActorsAndWakesTheSync) {
  {
    auto pool = db::open_database_in(data_, util::system_clock());
    ASSERT_TRUE(pool.has_value());
    tembrel::testing::insert(**pool, tembrel::testing::SlotRow{}
                                         .project_id("p")
                                         .started_at("2023-11-14T20:00:00Z")
                                         .synced(tembrel::testing::SyncState::Stub)
                                         .is_break(1)
                                         .time_type("BREAK"));
  }
  std::uint64_t wakes_at_timer_start = 99;
  deps_.tasks.timer_actor = [&](const StartupContext& ctx) {
    wakes_at_timer_start = ctx.cells->handle.sync_wake->count();
  };
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(wakes_at_timer_start, 1u);
}

}  // namespace
}  // namespace tembrel::app

namespace tembrel::app {
namespace {

using platform::KeyringState;

struct KeyringStart {
  KeyringState state;
  bool signed_in;
  const char* first_window;
  bool row_tokens = false;  // the tokens still in the profile's row, as an earlier version kept them
};

// A signed-in profile whose keyring stands as the case says at start: the member the store names
// is signed in (the main window, the profile's settings) unless a token cannot be read at all, and
// nothing waits for the keyring.
class SetupKeyringTest : public SetupTest, public ::testing::WithParamInterface<KeyringStart> {};

TEST_P(SetupKeyringTest, TheStartTakesTheMemberTheStoreNamesWhileTheKeyringHoldsTheTokens) {
  const KeyringStart c = GetParam();
  store_manifest([](auto& m) { m.client.privacy_accepted_version = 1; });
  {
    auto pool = db::open_database_in(data_, util::system_clock());
    ASSERT_TRUE(pool.has_value());
    tembrel::testing::insert(**pool, tembrel::testing::ProfileRow{}.id(7).remote_id("user-1"));
    if (c.row_tokens) {
      ASSERT_TRUE((*pool)->execute("UPDATE users SET access_token = 'acc', refresh_token = 'ref' WHERE id = 7"));
    } else {
      db::ProfileAuthStore tokens;
      tokens.set_storage_root(data_);
      tokens.set_protection(deps_.data_protection);
      ASSERT_TRUE(tokens.save("user-1", {"acc", "ref", std::nullopt, std::nullopt}));
    }
  }
  auto fake = std::static_pointer_cast<platform::FakeDataProtection>(deps_.data_protection);
  if (c.state != KeyringState::unlocked) fake->set_state(c.state, "the keyring of the case");
  ASSERT_TRUE(run().has_value());
  ASSERT_TRUE(f_.app().try_state<state::SignedIn>());
  EXPECT_EQ(f_.app().try_state<state::SignedIn>()->get(), c.signed_in);
  EXPECT_EQ(visible_windows(), std::vector<std::string>{c.first_window});
  // Tracking sees the member's profile whether or not its tokens can be read.
  auto profile = db::models::load_current_profile(*f_.app().try_state<db::Pool>(), *deps_.services->token_store);
  if (c.signed_in) {
    ASSERT_TRUE(profile && profile->user);
    EXPECT_EQ(profile->user->id, 7);
    EXPECT_EQ(profile->keyring.has_value(), c.state != KeyringState::unlocked);
  } else {
    EXPECT_FALSE(profile);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachKeyringState, SetupKeyringTest,
    ::testing::Values(KeyringStart{KeyringState::unlocked, true, "main"}, KeyringStart{KeyringState::waiting, true, "main"},
                      KeyringStart{KeyringState::locked, true, "main"}, KeyringStart{KeyringState::dismissed, true, "main"},
                      KeyringStart{KeyringState::no_provider, true, "main"},
                      KeyringStart{KeyringState::unreadable, false, "welcome"},
                      KeyringStart{KeyringState::unlocked, true, "main", true},
                      KeyringStart{KeyringState::waiting, true, "main", true},
                      KeyringStart{KeyringState::locked, true, "main", true},
                      KeyringStart{KeyringState::no_provider, true, "main", true}),
    [](const auto& info) {
      return std::string(platform::keyring_state_name(info.param.state)) + (info.param.row_tokens ? "_row_tokens" : "");
    });

}  // namespace
}  // namespace tembrel::app
