#pragma once
// Test fixture: the headless application answering pages through the program's command table,
// with a `main` window to call from.
#include <chrono>
#include <future>

#include "app/commands/dispatcher.hpp"
#include "app/testing/app_fixture.hpp"

#include <gtest/gtest.h>

namespace tembrel::app::testing {

class ProgramCommands {
 public:
  ProgramCommands() { f.window("main"); }

  // Calls `command` from `main` and waits for its answer.
  shell::headless::PageAnswer call(const char* command, shell::JsonValue args = shell::JsonValue::object()) {
    auto answer = f.backend().invoke("main", command, std::move(args));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds{10}), std::future_status::ready) << command;
    return answer.get();
  }

  AppFixture f{with_program_commands()};

 private:
  static shell::headless::HeadlessOptions with_program_commands() {
    shell::headless::HeadlessOptions o;
    o.command_handler = commands::make_command_handler(commands::program_command_table(), commands::CommandEnv{});
    return o;
  }
};

}  // namespace tembrel::app::testing
