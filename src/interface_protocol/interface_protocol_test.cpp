#include "interface_protocol/interface_protocol.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/entry.hpp"
#include "app/commands/managed.hpp"
#include "support/temp_dir.hpp"
#include "tembrel/build_config.hpp"

namespace tembrel::interface_protocol {
namespace {

using namespace app::commands;

constexpr auto nothing = [](const CommandCall&, const CommandEnv&, auto&&...) { return Json(nullptr); };

// One command of each shape: no arguments, managed states before and after arguments (states are
// no arguments), each kind of argument, and answers naming records or none.
std::vector<Command> fixture_commands() {
  return {
      command("cmd_plain", Runs::Sync, takes(), answers("boolean"), nothing),
      command("cmd_with_state", Runs::Async, takes(managed::pool, text("key"), text("value")),
              answers("string | null"), nothing),
      command("cmd_state_last", Runs::Async, takes(text("projectId"), managed::timer_state), answers("Note[]"),
              nothing),
      command("cmd_kinds", Runs::Async,
              takes(flag("isRunning"), optional_text("orgId"), record("patch", "UiPrefsPatch"), text("odd-key")),
              answers("User | null"), nothing),
  };
}

constexpr std::array<shell::events::Event, 3> kFixtureEvents = {{
    {"timer-tick", "TimerTick"},
    {"tracked-time-unsaved", "{ message: string }"},
    {"team-presence", "MemberPresence[]"},
}};

TEST(InterfaceProtocol, DeclaresEachCommandsArgumentsAndAnswerAndEachEventsPayload) {
  const auto commands = fixture_commands();
  const auto text = render(commands, kFixtureEvents);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text,
            "// Written by the build from the program's command tables and its list of events; do not edit.\n"
            "// Types only: what each command takes and answers, and what each event carries.\n"
            "import type {\n"
            "  Command,\n"
            "  MemberPresence,\n"
            "  NoArgs,\n"
            "  Note,\n"
            "  TimerTick,\n"
            "  UiPrefsPatch,\n"
            "  User,\n"
            "} from \"../records\";\n"
            "\n"
            "/** Every application command: its JSON arguments and what it answers. */\n"
            "export interface Commands {\n"
            "  cmd_plain: Command<NoArgs, boolean>;\n"
            "  cmd_with_state: Command<{ key: string; value: string }, string | null>;\n"
            "  cmd_state_last: Command<{ projectId: string }, Note[]>;\n"
            "  cmd_kinds: Command<{ isRunning: boolean; orgId?: string | null; patch: UiPrefsPatch; \"odd-key\": "
            "string }, User | null>;\n"
            "}\n"
            "\n"
            "/** Every event the core sends to pages, with its payload. */\n"
            "export interface Events {\n"
            "  \"timer-tick\": TimerTick;\n"
            "  \"tracked-time-unsaved\": { message: string };\n"
            "  \"team-presence\": MemberPresence[];\n"
            "}\n");
}

TEST(InterfaceProtocol, RefusesDeclarationsThatAreNoProtocol) {
  struct Case {
    const char* what;
    std::vector<Command> commands;
    std::vector<shell::events::Event> events;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"a command twice",
                   {command("cmd_a", Runs::Sync, takes(), answers("null"), nothing),
                    command("cmd_a", Runs::Async, takes(), answers("boolean"), nothing)},
                   {},
                   "cmd_a is declared twice"});
  cases.push_back(
      {"no answer type", {command("cmd_a", Runs::Sync, takes(), answers(""), nothing)}, {},
       "cmd_a declares no answer type"});
  cases.push_back(
      {"no command name", {command("cmd a", Runs::Sync, takes(), answers("null"), nothing)}, {},
       "`cmd a` is no command name"});
  cases.push_back({"an event twice", {}, {{"day-rollover", "null"}, {"day-rollover", "null"}},
                   "the event day-rollover is declared twice"});
  cases.push_back({"no payload type", {}, {{"day-rollover", ""}}, "the event day-rollover declares no payload type"});
  for (const auto& c : cases) {
    const auto text = render(c.commands, c.events);
    ASSERT_FALSE(text.has_value()) << c.what;
    EXPECT_EQ(text.error(), c.error) << c.what;
  }
}

// The interface's type check reads the file the build writes (apps/CMakeLists.txt): it must say
// what the program's own table and events say now, or the interface is checked against another
// program.
TEST(InterfaceProtocol, TheInterfaceIsCheckedAgainstTheProgramsOwnCommandsAndEvents) {
  const auto path = std::filesystem::path(build::kSourceDir) / "ui/src/generated/protocol.ts";
  const auto expected = render(program_command_table()->commands(), shell::events::kAll);
  ASSERT_TRUE(expected.has_value()) << expected.error();
  EXPECT_EQ(testing::read_file(path), *expected) << path << " is not the one the build writes from this program";
}

TEST(InterfaceProtocol, WritesOnlyANewText) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  const auto file = dir / "generated/protocol.ts";
  ASSERT_TRUE(write_if_changed(file.string(), "one\n").has_value());
  EXPECT_EQ(testing::read_file(file), "one\n");

  // The same text again leaves the file as it was, its time included, so nothing that depends on
  // it is built again.
  const auto earlier = fs::last_write_time(file) - std::chrono::hours(1);
  fs::last_write_time(file, earlier);
  ASSERT_TRUE(write_if_changed(file.string(), "one\n").has_value());
  EXPECT_EQ(fs::last_write_time(file), earlier);

  ASSERT_TRUE(write_if_changed(file.string(), "two\n").has_value());
  EXPECT_EQ(testing::read_file(file), "two\n");
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"protocol.ts"}) << "no written copy is left beside it";

  EXPECT_FALSE(write_if_changed((file / "inside").string(), "x").has_value()) << "a file is no folder";
}

}  // namespace
}  // namespace tembrel::interface_protocol
