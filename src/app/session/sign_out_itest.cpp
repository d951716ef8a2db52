// Signing out with tracked work not yet sent, against the service stand-in: the sign-out's own sync
// cycle sends what it can (nothing while the keyring holds the tokens back), the rest stays under
// the member's profile, another member signed in sends none of it, and the same member's next
// sign-in sends it once.
#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/session/session.hpp"
#include "app/session/testing/sync_cycle_fixture.hpp"
#include "support/store_rows.hpp"
#include "util/log.hpp"
#include "util/runtime/notify.hpp"
#include "util/runtime/rounds.hpp"

namespace tembrel::sync {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace rt = util::runtime;
using tembrel::testing::NoteRow;
using tembrel::testing::ScreenshotRow;
using tembrel::testing::sqlite_now;
using tembrel::testing::UsageRow;

enum class Service { Online, Offline, Refusing };
struct SignOutCase {
  const char* name;
  Service service;
  // The keyring's state while signing out, when it holds the tokens back.
  std::optional<platform::KeyringState> keyring = std::nullopt;
};

constexpr const char* kClosedPort = "http://127.0.0.1:1/api/v1";

struct SignOut : cycle_testing::CycleTest, ::testing::WithParamInterface<SignOutCase> {
  // The sync loop as far as a sign-out sees it: woken by the timer's signal, one cycle a wake,
  // each counted. Its cycles go to `base` (empty: the stand-in).
  std::shared_ptr<timer::TimerHandle> timer = [] {
    auto h = std::make_shared<timer::TimerHandle>();  // no timer actor: nothing to stop
    h->sync_wake = std::make_shared<util::runtime::Notify>();
    h->sync_rounds = std::make_shared<util::runtime::Rounds>();
    return h;
  }();
  std::string base;
  std::atomic<bool> done{false};
  std::thread loop;
  int start_windows = 0;

  void start_loop() {
    loop = std::thread([this] {
      while (!done) {
        if (!timer->sync_wake->wait_blocking_for(50ms)) continue;
        timer->sync_rounds->began();
        (void)cycle(0, base);
        timer->sync_rounds->ended();
      }
    });
  }
  ~SignOut() override {
    done = true;
    if (loop.joinable()) loop.join();
  }

  app::session::AccountEnv account() {
    app::session::AccountEnv a;
    a.cells = cells;
    a.api = api::ApiConfig{base.empty() ? svc.api_base() : base};
    a.pool = store.shared_pool();
    a.store = &store.auth();
    a.clock = clock;
    a.signed_in = signed_in;
    a.timer = timer;
    a.show_start_window = [this] { ++start_windows; };
    return a;
  }
  // A live token pair of the stand-in for the profile `remote_id`, as the only active one.
  void sign_in_as(const std::string& remote_id, std::int64_t id) {
    auto issued = json::parse(svc.control("account/issue").body);
    ASSERT_TRUE(store.auth().save(remote_id, {issued["access_token"], issued["refresh_token"],
                                              util::unix_seconds(*clock) + 3600, std::nullopt}));
    store.exec("UPDATE users SET is_active = (id = ?)", {id});
  }
  std::int64_t rows(const std::string& table) { return store.count("SELECT COUNT(*) FROM " + table); }
  std::int64_t unsent(const std::string& table) { return store.count("SELECT COUNT(*) FROM " + table + " WHERE synced != 1"); }
};

TEST_P(SignOut, KeepsWhatItCouldNotSendForTheSameMembersNextSignIn) {
  const auto& c = GetParam();
  log::LogCapture logs;
  // Ann's tracked work, none of it sent yet: a slot with its application usage and screenshot, a note.
  const auto ann = profile;
  const std::string ann_remote = *store.text("SELECT remote_id FROM users WHERE id = ?", {ann});
  const std::string client_id = "00000000-0000-4000-8000-000000000053";
  const auto slot_id = slot(client_id);
  store.insert(UsageRow{}.time_slot_id(slot_id).app_name("Editor").window_title("notes.txt").duration_secs(300).started_at(
      *store.text("SELECT started_at FROM time_slots WHERE id = ?", {slot_id})));
  const auto file = store.dir() / "shot.jpg";
  tembrel::testing::write_file(file, "\xff\xd8jpeg");
  store.insert(ScreenshotRow{}.time_slot_id(slot_id).file_path(file.string()).taken_at(
      sqlite_now("-35 minutes", "%Y-%m-%dT%H:%M:%S+00:00")));
  store.insert(NoteRow{}.profile_id(ann).project_id("project-1").content("Drafted the plan").created_at(
      *store.text("SELECT started_at FROM time_slots WHERE id = ?", {slot_id})));

  if (c.service == Service::Offline) base = kClosedPort;
  if (c.service == Service::Refusing)
    for (const char* path : {"/api/v1/desktop/time-entries/sync-v2", "/api/v1/desktop/notes",
                             "/api/v1/desktop/time-entries/:id/screenshots"})
      script({{"method", "POST"}, {"path", path}, {"status", 503}, {"count", 0}});
  start_loop();

  if (c.keyring) store.protection().set_state(*c.keyring, "the login keyring is locked");
  signed_in->set(true);
  auto out = rt::block_on(runtime, app::session::cmd_logout(account()));
  ASSERT_TRUE(out) << out.error();
  done = true;
  loop.join();
  EXPECT_EQ(logs.contains("[logout] the keyring holds the tokens back (locked): nothing uploaded, server session not "
                          "revoked — signing out locally anyway"),
            c.keyring.has_value());
  store.protection().set_available();  // unlocked later: the token file, if left, would read again
  EXPECT_FALSE(signed_in->get());
  EXPECT_EQ(start_windows, 1);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM users WHERE is_active = 1"), 0);
  EXPECT_FALSE(store.auth().read(ann_remote).value_or(std::nullopt).has_value()) << "the tokens go";

  // Nothing is deleted that the service has not taken.
  EXPECT_EQ(rows("time_slots"), 1);
  EXPECT_EQ(rows("app_usage"), 1);
  EXPECT_EQ(rows("screenshots"), 1);
  EXPECT_EQ(rows("notes"), 1);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM time_slots WHERE profile_id = ?", {ann}), 1);
  const bool sent = c.service == Service::Online && !c.keyring;
  EXPECT_EQ(unsent("time_slots") + unsent("screenshots") + unsent("notes"), sent ? 0 : 3);
  EXPECT_EQ(std::filesystem::exists(file), !sent) << "a screenshot's file goes only once it is sent";
  // The slot (its screenshot with it) and the note.
  EXPECT_EQ(logs.contains("[logout] 2 unsent item(s) kept for this member's next sign-in"), !sent);
  if (c.service == Service::Refusing) svc.control("reset");  // the refusals end; what was received goes too
  base.clear();

  // Bo signs in on the same machine: his cycles send nothing of Ann's.
  const auto bo = store.sign_in(tembrel::testing::ProfileRow{}.remote_id("user-2").email("bo@example.com"));
  sign_in_as("user-2", bo);
  const auto before = state();
  EXPECT_FALSE(cycle());
  EXPECT_EQ(state(), before);
  EXPECT_EQ(unsent("time_slots") + unsent("screenshots") + unsent("notes"), sent ? 0 : 3);

  // Ann again: everything of hers goes up, once.
  sign_in_as(ann_remote, ann);
  EXPECT_FALSE(cycle());
  EXPECT_FALSE(cycle());
  const auto st = state();
  ASSERT_EQ(st["entries"].size(), 1u) << st.dump();
  EXPECT_EQ(st["entries"][0]["clientId"], client_id);
  EXPECT_EQ(st["entries"][0]["appActivity"].size(), 1u) << st["entries"][0].dump();
  EXPECT_EQ(st["screenshots"].size(), 1u);
  EXPECT_EQ(st["notes"].size(), 1u);
  EXPECT_EQ(st["notes"][0]["content"], "Drafted the plan");
  EXPECT_EQ(st["deduped"], 0);
  EXPECT_EQ(unsent("time_slots") + unsent("screenshots") + unsent("notes"), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
}

INSTANTIATE_TEST_SUITE_P(Service, SignOut,
                         ::testing::Values(SignOutCase{"online", Service::Online}, SignOutCase{"offline", Service::Offline},
                                           SignOutCase{"refusing", Service::Refusing},
                                           SignOutCase{"keyring_locked", Service::Online, platform::KeyringState::locked}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tembrel::sync
