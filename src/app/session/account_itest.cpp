// Sign-in, profile refresh and sign-out against the service stand-in, with a browser that
// follows the stand-in's redirects; afterwards no token text may appear in anything captured.
#include <gtest/gtest.h>

#include <thread>

#include "app/session/session.hpp"
#include "app/session/testing/account_cells.hpp"
#include "app/settings_manifest/settings_manifest.hpp"
#include "auth/flow.hpp"
#include "db/database.hpp"
#include "platform/fake/fake_data_protection.hpp"
#include "platform/folders.hpp"
#include "platform/testing/fixed_folders.hpp"
#include "support/dev_service.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::app::session {
namespace {

using namespace std::chrono_literals;
namespace rt = util::runtime;
namespace m = db::models;

// A browser: loads the sign-in page and follows every redirect it gets.
struct FollowingBrowser {
  std::vector<std::thread> threads;
  std::vector<std::string> pages;  // address and status of each page, in order
  std::mutex mu;
  ~FollowingBrowser() {
    for (auto& t : threads) t.join();
  }
  std::expected<void, std::string> open(const std::string& url) {
    threads.emplace_back([this, url] {
      std::string at = url;
      for (int hop = 0; hop < 5 && !at.empty(); ++hop) {
        auto r = tembrel::testing::http_request("GET", at);
        std::lock_guard l(mu);
        pages.push_back(std::to_string(r.status) + " " + at.substr(0, at.find('?')));
        at = r.status == 302 ? r.headers["location"] : "";
      }
    });
    return {};
  }
};

struct Captured {
  std::vector<std::string> texts;
  void add(std::string s) { texts.push_back(std::move(s)); }
};

TEST(AccountAgainstTheStandIn, SignInRefreshAndSignOutLeakNoToken) {
  tembrel::testing::DevService service;
  tembrel::testing::TempDir dir;
  log::LogCapture logs;
  Captured captured;
  db::ProfileAuthStore store;
  store.set_storage_root(dir.path());
  store.set_protection(std::make_shared<platform::FakeDataProtection>());
  auto pool = *db::open_database_in(dir.path(), util::system_clock());
  platform::FixedFolders folders(dir.path());
  rt::Runtime runtime;
  rt::SteadyTimers timers;
  FollowingBrowser browser;
  settings_manifest::SettingsWrites settings_writes;

  AccountEnv env;
  env.cells = testing::fresh_account_cells();
  env.api = api::ApiConfig{service.api_base()};
  env.pool = pool;
  env.store = &store;
  env.clock = util::system_clock();
  env.signed_in = std::make_shared<state::SignedIn>(false);
  env.runtime_settings = std::make_shared<db::models::RuntimeSettings>(m::TrackingSettings{});
  env.active_org = std::make_shared<state::ActiveSettingsOrgId>();
  env.emit_all = [&](std::string_view ev, const nlohmann::json& p) { captured.add(std::string(ev) + " " + p.dump()); };
  env.save_active_profile = [&](const std::optional<m::User>& u) {
    return app::settings_manifest::save_active_profile(settings_writes, folders, u, *env.clock);
  };
  service.control("account", R"({"settings":{"123e4567-e89b-12d3-a456-426614174000":{"idleTimeoutSeconds":900}}})");

  auth::SignInEnvironment sign_in;
  sign_in.api = env.api;
  sign_in.web_base_url = service.origin();
  sign_in.timers = &timers;
  sign_in.pending = std::make_shared<auth::BrowserSignInState>();
  sign_in.open_url = [&](const std::string& url) { return browser.open(url); };
  sign_in.emit_sign_in_url = [&](const std::string& url) { captured.add("browser-sign-in-url " + url); };
  sign_in.complete_login = [&](api::auth::LoginResponse login) { return complete_login(std::move(login), env); };
  sign_in.on_signed_in = [&](const m::User&) {
    env.signed_in->set(true);
    captured.add("user-updated(main) null");
  };

  auto user = rt::block_on(runtime, auth::sign_in_with_browser(sign_in));
  ASSERT_TRUE(user) << user.error().message;
  captured.add(serialize_user(*user).dump());
  EXPECT_EQ(user->remote_id, "user-1");
  EXPECT_EQ(user->member_id, "member-1");
  EXPECT_TRUE(env.signed_in->get());
  EXPECT_EQ(env.runtime_settings->get().idle_timeout_seconds, 900u);
  {
    std::lock_guard l(browser.mu);
    ASSERT_EQ(browser.pages.size(), 3u);
    EXPECT_EQ(browser.pages[0], "302 " + service.origin() + "/desktop/sign-in");
    EXPECT_TRUE(browser.pages[1].starts_with("302 http://127.0.0.1:")) << browser.pages[1];
    EXPECT_EQ(browser.pages[2], "200 " + service.origin() + "/desktop/signed-in");
  }
  auto manifest = settings_manifest::read_settings_manifest(dir.path() / "settings.json");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->active_profile_id, user->id);
  EXPECT_EQ(manifest->active_user_remote_id, "user-1");
  auto first_tokens = *store.read("user-1");
  ASSERT_TRUE(first_tokens);

  // The access token is no longer accepted: the refresh renews the pair once and retries.
  service.control("account/expire-access");
  service.control("account", R"({"user":{"id":"user-1","email":"member@example.com","name":"Renamed","role":"USER"}})");
  auto refreshed = rt::block_on(runtime, cmd_refresh_user(env));
  ASSERT_TRUE(refreshed) << refreshed.error();
  auto second_tokens = *store.read("user-1");
  ASSERT_TRUE(second_tokens);
  EXPECT_NE(second_tokens->refresh_token, first_tokens->refresh_token);
  auto current = rt::block_on(runtime, cmd_get_current_user(env));
  ASSERT_TRUE(current);
  captured.add(current->dump());
  EXPECT_EQ((*current)["name"], "Renamed");

  // The token file holds the tokens sealed, never in the clear.
  const std::string file = tembrel::testing::read_file(dir.path() / "profiles" / "user-1" / "account.json");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.find(second_tokens->access_token), std::string::npos);
  EXPECT_EQ(file.find(second_tokens->refresh_token), std::string::npos);

  auto out = rt::block_on(runtime, cmd_logout(env));
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(store.read("user-1")->has_value());
  auto state = nlohmann::json::parse(service.control_get("account/state").body);
  EXPECT_EQ(state["revoked"], nlohmann::json::array({second_tokens->refresh_token}));

  // Nothing captured carries a token: log lines, events, command answers.
  for (const auto& r : logs.records()) captured.add(r.message);
  const std::string secrets[] = {first_tokens->access_token, first_tokens->refresh_token, second_tokens->access_token,
                                 second_tokens->refresh_token};
  for (const auto& text : captured.texts)
    for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << text;
}

}  // namespace
}  // namespace tembrel::app::session
