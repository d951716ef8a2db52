// The account commands as a page calls them: through the program's command table, with their
// coroutines run on a runtime and the answers coming back to the page.
#include <gtest/gtest.h>

#include <functional>

#include "app/app_services.hpp"
#include "app/session/session.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/state/managed_state.hpp"
#include "auth/browser_sign_in_state.hpp"
#include "platform/testing/fixed_folders.hpp"
#include "timer/timer_handle.hpp"
#include "app/testing/app_fixture.hpp"
#include "db/profile_auth.hpp"
#include "platform/fake/fake_data_protection.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::app::commands {
namespace {

using namespace std::chrono_literals;

shell::headless::HeadlessOptions with_program_commands() {
  shell::headless::HeadlessOptions o;
  o.command_handler = make_command_handler(program_command_table(), CommandEnv{});
  return o;
}

shell::headless::PageAnswer answer(std::future<shell::headless::PageAnswer> f) {
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  return f.get();
}

class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    f.window("main");
    f.token_store().set_storage_root(f.dir().path());
    f.token_store().set_protection(std::make_shared<platform::FakeDataProtection>());
  }

  // The account services as start-up registers them, over this test's runtime.
  void wire() {
    auto services = std::make_shared<AccountServices>();
    services->runtime = &runtime;
    services->wiring.api = api::ApiConfig{"http://127.0.0.1:9/api"};
    services->wiring.web_base_url = "http://127.0.0.1:9";
    services->wiring.folders = std::make_shared<platform::FixedFolders>(f.dir().path());
    services->wiring.clock = app::services(f.app())->clock;
    services->wiring.token_store = app::services(f.app())->token_store;
    services->wiring.timers = &runtime.timers();
    services->wiring.cells = f.process().account_cells();
    services->wiring.settings_writes = f.process().settings_writes;
    f.app().manage(services);
  }

  shell::headless::PageAnswer call(const char* command) {
    return answer(f.backend().invoke("main", command, shell::JsonValue::object()));
  }

  util::runtime::Runtime runtime;  // outlives the application and the tasks it started
  testing::AppFixture f{with_program_commands()};
};

TEST_F(AccountCommands, EachNameReachesItsBody) {
  wire();
  f.pool();
  f.signed_in(true);
  f.app().manage(std::make_shared<timer::TimerHandle>());  // no timer actor: nothing to stop
  auto sign_in = std::make_shared<auth::BrowserSignInState>();
  sign_in->set(std::function<void()>([] {}));  // an attempt already waits for its browser
  f.app().manage(sign_in);

  auto current = call("cmd_get_current_user");
  EXPECT_TRUE(current.ok);
  EXPECT_TRUE(current.value.is_null()) << current.value.dump();

  // Nobody is signed in, so the refresh has nothing to ask the (unreachable) service.
  auto refreshed = call("cmd_refresh_user");
  EXPECT_TRUE(refreshed.ok) << refreshed.value.dump();
  EXPECT_TRUE(refreshed.value.is_null());

  auto refused = call("cmd_sign_in_with_browser");
  EXPECT_FALSE(refused.ok);
  ASSERT_TRUE(refused.value.is_object()) << refused.value.dump();
  EXPECT_EQ(refused.value["reason"], "ALREADY_IN_PROGRESS");
  EXPECT_EQ(refused.value["message"], "a browser sign-in is already waiting");
  EXPECT_TRUE(sign_in->get().has_value()) << "a refused attempt must leave the waiting one alone";

  auto logout = call("cmd_logout");
  EXPECT_TRUE(logout.ok) << logout.value.dump();
  EXPECT_TRUE(logout.value.is_null());
  EXPECT_FALSE(f.app().try_state<state::SignedIn>()->get());
}

TEST_F(AccountCommands, MissingStateIsRejectedWithItsText) {
  struct Case {
    const char* command;
    const char* field;
  };
  wire();
  for (const Case c : {Case{"cmd_get_current_user", "pool"}, Case{"cmd_refresh_user", "pool"},
                       Case{"cmd_sign_in_with_browser", "pool"}, Case{"cmd_logout", "state"}}) {
    auto got = call(c.command);
    EXPECT_FALSE(got.ok) << c.command;
    EXPECT_EQ(got.value, state_not_managed_text(c.field, c.command));
  }
  f.pool();
  auto got = call("cmd_sign_in_with_browser");
  EXPECT_EQ(got.value, state_not_managed_text("signIn", "cmd_sign_in_with_browser"));
}

TEST_F(AccountCommands, WithoutTheirServicesTheCommandsAnswerAtOnce) {
  f.pool();
  f.app().manage(std::make_shared<timer::TimerHandle>());
  for (const char* command : {"cmd_get_current_user", "cmd_refresh_user", "cmd_logout"}) {
    auto got = call(command);
    EXPECT_FALSE(got.ok) << command;
    EXPECT_TRUE(got.value.is_string()) << got.value.dump();
  }
}

}  // namespace
}  // namespace tembrel::app::commands
