#include "app/app_services.hpp"

#include <gtest/gtest.h>

#include "app/process_state.hpp"
#include "db/profile_auth.hpp"
#include "platform/testing/fixed_folders.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/temp_dir.hpp"
#include "util/testing/manual_clock.hpp"

namespace tembrel::app {
namespace {

std::shared_ptr<AppServices> complete_services(const std::filesystem::path& dir, std::vector<std::string>& spawned) {
  auto s = std::make_shared<AppServices>();
  s->folders = std::make_shared<platform::FixedFolders>(dir);
  s->clock = std::make_shared<util::ManualClock>();
  s->token_store = std::make_shared<db::ProfileAuthStore>();
  s->state = std::make_shared<ProcessState>();
  s->spawn = [&spawned](std::string name, std::function<void()> work) {
    spawned.push_back(std::move(name));
    work();
  };
  return s;
}

TEST(AppServices, RegisteredServicesAreTheOnesHandedOut) {
  tembrel::testing::TempDir dir;
  std::vector<std::string> spawned;
  auto registered = complete_services(dir.path(), spawned);
  auto built = shell::headless::make_headless_app();
  built.app().manage(registered);

  EXPECT_EQ(services(built.app()), registered);
  bool ran = false;
  spawn_task(built.app(), "work", [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(spawned, std::vector<std::string>{"work"});
}

// Nothing is made up for what a test forgot to register: the user's own folders, the system
// clock or a thread of its own would let the test reach the member's real files.
TEST(AppServicesDeathTest, WhatIsNotRegisteredEndsTheProcessNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tembrel::testing::TempDir dir;
  std::vector<std::string> spawned;
  struct Case {
    const char* missing;
    void (*remove)(AppServices&);
    bool spawn;  // asked through spawn_task rather than services()
    const char* message;
  };
  const Case cases[] = {
      {"services", nullptr, false, "application services: none registered"},
      {"services", nullptr, true, "application services: none registered"},
      {"data folder", [](AppServices& s) { s.folders.reset(); }, false,
       "application services: no data folder registered"},
      {"data folder", [](AppServices& s) { s.folders.reset(); }, true,
       "application services: no data folder registered"},
      {"clock", [](AppServices& s) { s.clock.reset(); }, false, "application services: no clock registered"},
      {"token store", [](AppServices& s) { s.token_store.reset(); }, false,
       "application services: no token store registered"},
      {"process state", [](AppServices& s) { s.state.reset(); }, false,
       "application services: no process state registered"},
      {"task runner", [](AppServices& s) { s.spawn = nullptr; }, true,
       "application services: no task runner registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.missing) + (c.spawn ? " (spawn_task)" : " (services)"));
    auto built = shell::headless::make_headless_app();
    if (c.remove) {
      auto s = complete_services(dir.path(), spawned);
      c.remove(*s);
      built.app().manage(s);
    }
    if (c.spawn) {
      EXPECT_DEATH(spawn_task(built.app(), "work", [] {}), c.message);
    } else {
      EXPECT_DEATH((void)services(built.app()), c.message);
    }
  }
}

}  // namespace
}  // namespace tembrel::app
