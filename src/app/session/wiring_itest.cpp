// The sign-in command through the application handle: the browser is opened by the shell's URL
// opener, "browser-sign-in-url" goes to every window and "user-updated" to `main` alone.
#include "app/session/wiring.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "api/testing/fake_service.hpp"
#include "app/session/testing/account_cells.hpp"
#include "app/settings_manifest/settings_manifest.hpp"
#include "db/database.hpp"
#include "platform/fake/fake_data_protection.hpp"
#include "platform/testing/fixed_folders.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/dev_service.hpp"
#include "support/temp_dir.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::app::session {
namespace {

using namespace std::chrono_literals;
namespace rt = util::runtime;

TEST(SignInCommand, OpensThroughTheShellAndEmitsToTheRightWindows) {
  tembrel::testing::DevService service;
  tembrel::testing::TempDir dir;
  auto tokens = std::make_shared<db::ProfileAuthStore>();
  tokens->set_storage_root(dir.path());
  tokens->set_protection(std::make_shared<platform::FakeDataProtection>());
  rt::Runtime runtime;
  rt::SteadyTimers timers;

  shell::headless::HeadlessOptions o;
  o.context.windows = {shell::WindowOptions{.label = "main", .url = "index.html", .title = "Tembrel", .visible = false}};
  o.plugins.push_back(shell::plugins::url_opener());
  o.plugins.push_back(shell::plugins::autostart());
  auto app = shell::headless::make_headless_app(std::move(o));
  ASSERT_TRUE(app.handle) << app.build_error.value_or("");
  app.app().manage(*db::open_database_in(dir.path(), util::system_clock()));
  app.app().manage(std::make_shared<auth::BrowserSignInState>());
  app.app().manage(std::make_shared<state::SignedIn>(false));

  AccountWiring wiring;
  wiring.api = api::ApiConfig{service.api_base()};
  wiring.web_base_url = service.origin();
  wiring.folders = std::make_shared<platform::FixedFolders>(dir.path());
  wiring.clock = util::system_clock();
  wiring.token_store = tokens;
  wiring.timers = &timers;
  wiring.cells = testing::fresh_account_cells();
  wiring.settings_writes = std::make_shared<settings_manifest::SettingsWrites>();

  // The browser: whatever the shell opened, loaded with its redirects followed.
  std::atomic<bool> done{false};
  std::thread browser([&] {
    while (!done) {
      auto urls = app.backend->urls_opened();
      if (!urls.empty()) {
        std::string at = urls[0];
        for (int hop = 0; hop < 4 && !at.empty(); ++hop) {
          auto r = tembrel::testing::http_request("GET", at);
          at = r.status == 302 ? r.headers["location"] : "";
        }
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  auto answer = rt::block_on(runtime, cmd_sign_in_with_browser(app.app(), wiring));
  done = true;
  browser.join();
  ASSERT_TRUE(answer) << answer.error().dump();
  EXPECT_EQ((*answer)["remote_id"], "user-1");
  EXPECT_TRUE(app.app().try_state<state::SignedIn>()->get());
  EXPECT_TRUE(app.backend->autostart_enabled());

  std::vector<std::string> events;
  for (const auto& e : app.backend->emitted()) events.push_back(e.target.value_or("*") + " " + e.event);
  EXPECT_EQ(events, (std::vector<std::string>{"* browser-sign-in-url", "main user-updated"}));
  EXPECT_EQ(app.backend->emitted()[0].payload["url"], app.backend->urls_opened()[0]);

  // Without the sign-in state registered the command is refused at once.
  auto fresh = shell::headless::make_headless_app();
  auto refused = rt::block_on(runtime, cmd_sign_in_with_browser(fresh.app(), wiring));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()["reason"], "ALREADY_IN_PROGRESS");
}

}  // namespace
}  // namespace tembrel::app::session
