#include <gtest/gtest.h>

#include "app/commands/dispatcher.hpp"
#include "app/state/managed_state.hpp"
#include "app/testing/app_fixture.hpp"
#include "app/tray.hpp"

namespace tembrel::app::commands {
namespace {

using namespace std::chrono_literals;

shell::headless::HeadlessOptions with_bridge_commands(std::function<void(std::function<void()>)> spawn = {}) {
  shell::headless::HeadlessOptions o;
  CommandEnv env;
  env.spawn = std::move(spawn);
  env.web_base_url = "https://web.example.test";
  o.command_handler = make_command_handler(program_command_table(), env);
  return o;
}

shell::headless::PageAnswer bridge_answer(std::future<shell::headless::PageAnswer> f) {
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  return f.get();
}

TEST(CommandBridge, PagesReachTheDispatcherAndGetItsAnswers) {
  testing::AppFixture f(with_bridge_commands());
  f.window("main");
  struct Case {
    const char* command;
    shell::JsonValue args;
    bool ok;
    shell::JsonValue value;
  };
  const std::vector<Case> cases = {
      {"cmd_draws_own_titlebar", shell::JsonValue::object(), true, true},
      {"cmd_sign_up_url", shell::JsonValue::object(), true, "https://web.example.test/register"},
      {"cmd_get_timer_state", shell::JsonValue::object(), false,
       "state not managed for field `state` on command `cmd_get_timer_state`. You must call `.manage()` before using "
       "this command"},
      {"cmd_set_compact_mode", shell::JsonValue::object(), false,
       "invalid args `compact` for command `cmd_set_compact_mode`: command cmd_set_compact_mode missing required key "
       "compact"},
      {"cmd_draws_own_titleba", shell::JsonValue::object(), false, "Command cmd_draws_own_titleba not found"},
  };
  for (const auto& c : cases) {
    auto got = bridge_answer(f.backend().invoke("main", c.command, c.args));
    EXPECT_EQ(got.ok, c.ok) << c.command;
    EXPECT_EQ(got.value, c.value) << c.command;
  }
  f.timer();
  auto bytes = bridge_answer(f.backend().invoke_bytes("main", "cmd_resume_after_idle", {1, 2, 3}));
  EXPECT_FALSE(bytes.ok);
  EXPECT_EQ(bytes.value, "invalid args `projectId` for command `cmd_resume_after_idle`: command cmd_resume_after_idle "
                         "expected a value for key projectId but the IPC call used a bytes payload");
}

TEST(CommandBridge, APageOfAnotherOriginCannotCallACommand) {
  testing::AppFixture f(with_bridge_commands());
  f.window("main");
  auto got = bridge_answer(f.backend().invoke("main", "cmd_draws_own_titlebar", shell::JsonValue::object(), false));
  EXPECT_FALSE(got.ok);
}

TEST(CommandBridge, TrayStatusFollowsTheInterfaceOnlyWhenItChanges) {
  testing::AppFixture f(with_bridge_commands());
  f.window("main");
  ASSERT_TRUE(build_tray(f.app()).has_value());
  auto item = [&](const char* id) {
    const auto record = f.backend().tray("main");
    for (const auto& i : record->items)
      if (i.entry.id == id) return i.entry;
    return shell::MenuEntry{};
  };
  auto got = bridge_answer(f.backend().invoke("main", "cmd_update_tray_status", {{"isRunning", true}, {"timeStr", "0:05"}}));
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(f.backend().tray("main")->tooltip, "Tembrel \u2014 0:05");
  EXPECT_EQ(item("timer_toggle").text, "Stop Timer");
  EXPECT_TRUE(item("add_note").enabled);

  f.backend().clear_calls();
  bridge_answer(f.backend().invoke("main", "cmd_update_tray_status", {{"isRunning", true}, {"timeStr", "0:05"}}));
  for (const auto& call : f.backend().calls()) EXPECT_FALSE(call.starts_with("set_menu_item")) << call;

  bridge_answer(f.backend().invoke("main", "cmd_update_tray_status", {{"isRunning", false}, {"timeStr", "0:06"}}));
  EXPECT_EQ(f.backend().tray("main")->tooltip, "Tembrel");
  EXPECT_EQ(item("timer_toggle").text, "Start Timer");
  EXPECT_FALSE(item("add_note").enabled);
}

TEST(CommandBridge, PrivacyCommands) {
  testing::AppFixture f(with_bridge_commands());
  f.window("main", false);
  f.window("privacy");
  EXPECT_EQ(bridge_answer(f.backend().invoke("privacy", "cmd_is_privacy_accepted")).value, false);
  auto accepted = bridge_answer(f.backend().invoke("privacy", "cmd_accept_privacy"));
  EXPECT_TRUE(accepted.ok) << accepted.value.dump();
  EXPECT_EQ(bridge_answer(f.backend().invoke("welcome", "cmd_is_privacy_accepted")).value, true);
  EXPECT_FALSE(f.backend().window("privacy").has_value());
  ASSERT_TRUE(f.backend().window("welcome").has_value());
  EXPECT_TRUE(f.backend().window("welcome")->visible);

  bridge_answer(f.backend().invoke("welcome", "cmd_decline_privacy"));
  EXPECT_EQ(f.backend().exit_code(), 0);
}

}  // namespace
}  // namespace tembrel::app::commands
